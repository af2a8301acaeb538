// kessa-app end to end: six panes side by side, each too narrow for its bar's six buttons. Every
// pane keeps its close button in sight and working; what has no room is in the bar's menu.
#include "e2e_fixture.hpp"

namespace e2e {
namespace {

using headless_test::readText;
using testing_support::ui::Rect;
using testing_support::ui::Rgb;
using testing_support::ui::Screenshot;

// The close button's red, as the theme paints it in both appearances.
const Rgb kCloseRed = testing_support::ui::rgb255(0.973, 0.443, 0.443);

// The middles of the red marks in `band`, left to right: each a run of columns holding red.
std::vector<std::pair<int, int>> redMarks(const Screenshot& shot, const Rect& band) {
    std::vector<std::pair<int, int>> marks;
    int start = -1, top = band.y + band.height, bottom = band.y;
    for (int x = band.x; x <= band.x + band.width; ++x) {
        bool red = false;
        for (int y = band.y; x < band.x + band.width && y < band.y + band.height; ++y)
            if (shot.at(x, y).near(kCloseRed, 40)) {
                red = true;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        if (red && start < 0) start = x;
        if (!red && start >= 0) {
            marks.emplace_back((start + x - 1) / 2, (top + bottom) / 2);
            start = -1, top = band.y + band.height, bottom = band.y;
        }
    }
    return marks;
}

class PaneBar : public E2e {
protected:
    int runningShells() {
        const auto reply = kessa::base::json::Json::parse(kessa({"sandbox", "status"}).out, nullptr, false);
        return reply.is_object() ? reply.value("running_shells", -1) : -1;
    }
    // One workspace of six terminals in a row: two halves of one pane and a pair each.
    void sixInARow() {
        const std::string h = home().string();
        auto leaf = [&](const std::string& id) {
            return R"({"type":"leaf","panelId":")" + id + R"(","panelType":"terminal","location":")" + h + R"("})";
        };
        auto row = [](const std::string& first, const std::string& second) {
            return R"({"type":"split","orientation":"horizontal","first":)" + first + R"(,"second":)" + second + "}";
        };
        const std::string half1 = row(leaf("A"), row(leaf("B"), leaf("C")));
        const std::string half2 = row(leaf("D"), row(leaf("E"), leaf("F")));
        testing_support::write_file(home() / ".config/kessa/session.json",
                                    R"({"activeWorkspaceId":"W","workspaces":[{"id":"W","title":"w","cwd":")" + h +
                                        R"(","splitTree":)" + row(half1, half2) + R"(}],"closedWorkspaces":[]})");
    }
};

TEST_F(PaneBar, EveryPaneKeepsItsCloseButton) {
    sixInARow();
    auto app = startApp();
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    const auto window = mainWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(headless_test::waitFor([&] { return runningShells() == 6; })) << runningShells();
    // The bars' strip: right of the sidebar, below the header and the menu bar.
    const Rect bars{window->x + 242, window->y + 40, window->width - 242, 60};
    ASSERT_TRUE(testing_support::ui::movePointerOnScreen(window->x + window->width / 2, window->y + window->height - 60));

    std::vector<std::pair<int, int>> marks;
    const auto deadline = std::chrono::steady_clock::now() + kScreenWait;
    do {
        if (auto shot = Screenshot::captureScreen(artifacts() / "six-panes.png")) marks = redMarks(*shot, bars);
        if (marks.size() != 6) std::this_thread::sleep_for(300ms);
    } while (marks.size() != 6 && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(marks.size(), 6u) << "close buttons seen; see six-panes.png";

    // The second pane's close button closes it.
    ASSERT_TRUE(testing_support::ui::clickScreen(marks[1].first, marks[1].second));
    ASSERT_TRUE(headless_test::waitFor([&] { return runningShells() == 5; })) << runningShells();

    // The last pane's menu, left of its close button, holds what its bar has no room for: Git
    // Diff among them, which opens the git changes panel.
    ASSERT_TRUE(headless_test::waitFor([&] {
        auto shot = Screenshot::captureScreen(artifacts() / "five-panes.png");
        marks = shot ? redMarks(*shot, bars) : decltype(marks){};
        return marks.size() == 5;
    }));
    const auto [closeX, closeY] = marks.back();
    ASSERT_TRUE(testing_support::ui::clickScreen(closeX - 26, closeY));
    ASSERT_TRUE(clickWord(artifacts() / "more-menu.png", {closeX - 400, closeY, 420, 250}, "Git"));
    EXPECT_TRUE(waitForText(panelArea(*window), "Git Changes", "git-panel"));
    EXPECT_EQ(app->stop(), 0);
}

}  // namespace
}  // namespace e2e
