// kessa-app end to end with the keyboard, a terminal focused: accelerators before the terminal,
// the leader and its time-out, plain Ctrl keys left to the shell, the help on F1, quitting on
// Ctrl+Shift+Q; and the status bar read off the screen while a queued task runs.
#include <regex>

#include "e2e_fixture.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/proc.hpp"
#include "process_tree.hpp"
#include "temp_home.hpp"

namespace e2e {
namespace {

using headless_test::readText;
using testing_support::ui::pressKeys;
using testing_support::ui::Rect;
using testing_support::ui::typeKeys;

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string firstId(const std::string& list) {
    const std::string key = "\"id\": \"";
    const auto at = list.find(key);
    if (at == std::string::npos) return {};
    const auto start = at + key.size();
    return list.substr(start, list.find('"', start) - start);
}

class Keys : public E2e {
protected:
    std::size_t workspaceCount() { return count(kessa({"workspace", "list"}).out, "\"title\""); }
    bool sandboxed() { return kessa({"sandbox", "status"}).out.find("\"enabled\": true") != std::string::npos; }
    // The whole terminal, right of the sidebar, under the header and the menu bar.
    static Rect terminal(const testing_support::ui::ScreenBox& w) {
        return {w.x + 242, w.y + 50, w.width - 250, w.height - 50 - 40};
    }
    bool clickTerminal(const testing_support::ui::ScreenBox& w) {
        return testing_support::ui::clickScreen(w.x + w.width / 2, w.y + w.height / 2);
    }
    bool line(const std::string& text) { return typeKeys(text) && pressKeys("Return"); }
};

TEST_F(Keys, FromATerminal) {
    auto app = startApp();
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(typeCommand(*window, "clear"));
    const std::string first = firstId(kessa({"workspace", "list"}).out);
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(kessa({"sandbox", "enable", "-i", first}).code, 0);
    EXPECT_TRUE(sandboxed());

    // An accelerator reaches the window before the focused terminal.
    ASSERT_TRUE(pressKeys("ctrl+shift+t"));
    ASSERT_TRUE(headless_test::waitFor([&] { return workspaceCount() == 2; })) << kessa({"workspace", "list"}).out;
    EXPECT_FALSE(sandboxed()) << "the new workspace is active";

    // The leader, then "1": the first workspace again.
    ASSERT_TRUE(pressKeys("ctrl+shift+b"));
    ASSERT_TRUE(pressKeys("1"));
    EXPECT_TRUE(headless_test::waitFor([&] { return sandboxed(); }));

    // The leader, a pause past its indicator, then "c": no workspace, the "c" goes to the shell.
    // The indicator is seen gone before the "c": a window running behind may not have ended the
    // leader by the end of the pause, and the "c" would then open a workspace.
    ASSERT_TRUE(clickTerminal(*window));
    ASSERT_TRUE(line("clear"));
    ASSERT_TRUE(pressKeys("ctrl+shift+b"));
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(headless_test::waitFor([&] {
        auto shot = testing_support::ui::Screenshot::captureScreen(artifacts() / "leader-gone.png");
        return shot && shot->ocr(statusBarArea(*window)).find("LEADER") == std::string::npos;
    }));
    ASSERT_TRUE(line("checked-by-timeout"));
    EXPECT_TRUE(waitForText(terminal(*window), "checked-by-timeout", "leader-expired"));
    EXPECT_EQ(workspaceCount(), 2u);

    // Plain Ctrl+C stays with the shell: it interrupts the sleep. It is pressed once the sleep
    // runs: a window running behind may pass it on with the line's Return, while the shell is
    // still starting the sleep, which then runs on.
    ASSERT_TRUE(line("clear"));
    ASSERT_TRUE(line("sleep 100"));
    ASSERT_TRUE(headless_test::waitFor([&] {
        const auto below = kessa::base::proc::descendant_pids(static_cast<std::uint32_t>(app->pid()));
        return std::any_of(below.begin(), below.end(), [](std::uint32_t pid) {
            return testing_support::cmdline_of(pid) == std::string("sleep\0" "100\0", 10);
        });
    }));
    ASSERT_TRUE(pressKeys("ctrl+c"));
    ASSERT_TRUE(line("echo interrupted-$((6*7))"));
    EXPECT_TRUE(waitForText(terminal(*window), "interrupted-42", "ctrl-c"));

    // F1 shows the help and hides it again.
    const Rect panel{window->x + window->width - 330, window->y + 50, 330, 300};
    ASSERT_TRUE(pressKeys("F1"));
    EXPECT_TRUE(waitForText(panel, "Leader Sequences", "help-shown"));
    ASSERT_TRUE(pressKeys("F1"));
    bool hidden = false;
    for (int i = 0; i < 50 && !hidden; ++i) {
        auto shot = testing_support::ui::Screenshot::captureScreen(artifacts() / "help-hidden.png");
        hidden = shot && shot->ocr(panel).find("Leader Sequences") == std::string::npos;
        if (!hidden) std::this_thread::sleep_for(300ms);
    }
    EXPECT_TRUE(hidden);

    // Ctrl+Shift+Q quits through the normal shutdown.
    ASSERT_TRUE(pressKeys("ctrl+shift+q"));
    EXPECT_EQ(app->wait(), 0);
    EXPECT_FALSE(fs::exists(lockPath()));
    EXPECT_FALSE(fs::exists(socketPath()));
    EXPECT_TRUE(fs::exists(home() / ".config/kessa/session.json"));
}

TEST_F(Keys, StatusBar) {
    writeProgram("claude", "cat > /dev/null\nsleep 15\necho '{\"result\":\"done\",\"model\":\"stub\"}'");
    auto app = startApp();
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(readAll(statusBarArea(*window),
                      {"Agent: idle", "$0.00", "Queue: 0", "Processed", "Audit (", "14pt", "v0.1.0-beta.21"},
                      "status-idle", 30s),
              std::vector<std::string>{});

    testing_support::write_file(home() / "task.md", "Say hello");
    ASSERT_EQ(kessa({"queue", "submit", (home() / "task.md").string()}).code, 0);
    // The task runs 15 s: a 10-s refresh falls inside, and the one at its end shows it processed.
    EXPECT_EQ(readAll(statusBarArea(*window), {"Queue: 1", "Agent: active"}, "status-running", 40s),
              std::vector<std::string>{});
    EXPECT_EQ(readAll(statusBarArea(*window), {"Processed (1)"}, "status-processed", 40s), std::vector<std::string>{});
    EXPECT_EQ(app->stop(), 0);
}

// The status bar's size is the terminals': Zoom In three times from the keyboard reads 17pt there,
// Reset Zoom 14pt again.
TEST_F(Keys, TheStatusBarShowsTheZoomedSize) {
    auto app = startApp();
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(typeCommand(*window, "clear"));
    EXPECT_EQ(readAll(statusBarArea(*window), {"14pt"}, "zoom-none", 30s), std::vector<std::string>{});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pressKeys("ctrl+shift+equal"));
    EXPECT_EQ(readAll(statusBarArea(*window), {"17pt"}, "zoom-in", 30s), std::vector<std::string>{});
    ASSERT_TRUE(pressKeys("ctrl+shift+0"));
    EXPECT_EQ(readAll(statusBarArea(*window), {"14pt"}, "zoom-reset", 30s), std::vector<std::string>{});
    EXPECT_EQ(app->stop(), 0);
}

}  // namespace
}  // namespace e2e
