// The git changes panel in the running application: the home folder is a repository with three
// changed files; Ctrl+Shift+G shows their counts, tree and coloured diff, and a click on a file
// leaves its diff alone.
#include "e2e_fixture.hpp"
#include "temp_home.hpp"

namespace e2e {
namespace {

using testing_support::ui::Rect;
using testing_support::ui::Screenshot;

// Rows of `area` whose right end is tinted green: the band behind an added line, where no text is.
int greenBandedRows(const Screenshot& shot, const Rect& area) {
    int rows = 0;
    for (int y = area.y; y < area.y + area.height; ++y) {
        const auto c = shot.at(area.x + area.width - 30, y);
        rows += c.g - c.r >= 8 && c.g - c.b >= 4;
    }
    return rows;
}

TEST_F(E2e, GitPanel) {
    auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/git", "-C", home().string(), "-c", "user.name=E2e", "-c",
                                   "user.email=e2e@kessa.invalid"});
        const Ran ran = headless_test::run(args, home(), {});
        ASSERT_EQ(ran.code, 0) << ran.err;
    };
    const std::vector<std::pair<std::string, std::string>> files{
        {"src/app/main.c", "int main(void) {\n    return 0;\n}\n"},
        {"src/app/util.c", "int util(void) {\n    return 0;\n}\n"},
        {"README.md", "# Project\n"},
    };
    git({"init", "-q", "-b", "main"});
    for (const auto& [path, text] : files) testing_support::write_file(home() / path, text);
    git({"add", "src", "README.md"});
    git({"commit", "-q", "-m", "start"});
    for (const auto& [path, text] : files) testing_support::write_file(home() / path, text + "added line\n");
    // Its other files (the fake curl, the application's own) stay untracked and out of the diff.

    auto app = startApp();
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    const Rect panel = panelArea(*window);
    // The diff lies in the panel's lower half, below the tree.
    const Rect diff{panel.x, panel.y + panel.height / 2 + 20, panel.width, panel.height / 2 - 20};
    ASSERT_TRUE(testing_support::ui::clickScreen(window->x + window->width / 2, window->y + window->height / 2));
    ASSERT_TRUE(testing_support::ui::pressKeys("ctrl+shift+g"));
    ASSERT_TRUE(waitForText(panel, "Git Changes", "git-panel"));
    // The monospaced digits and signs may read a little off; the words around them do not.
    EXPECT_TRUE(waitForText(panel, "3 files", "git-counts"));
    EXPECT_TRUE(waitForText(panel, "~3", "git-counts"));
    EXPECT_TRUE(waitForText(panel, "src/app", "git-tree"));
    EXPECT_TRUE(waitForText(panel, "main.c", "git-tree"));
    EXPECT_TRUE(waitForText(panel, "README.md", "git-tree"));
    EXPECT_TRUE(waitForText(diff, "README", "git-whole-diff"));
    auto whole = Screenshot::captureScreen(artifacts() / "git-whole-diff.png");
    ASSERT_TRUE(whole);
    // One added line of README.md is in view at least, 12 or more pixels of band.
    EXPECT_GE(greenBandedRows(*whole, diff), 12);

    const Rect tree{panel.x, panel.y + 60, panel.width, diff.y - panel.y - 60};
    auto word = findWord(artifacts() / "git-click.png", tree, [](const std::string& w) { return w.starts_with("main"); });
    ASSERT_TRUE(word);
    ASSERT_TRUE(testing_support::ui::clickScreen(word->box.x + word->box.width / 2, word->box.y + word->box.height / 2));
    ASSERT_TRUE(testing_support::ui::movePointerOnScreen(0, 0));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string text;
    do {
        auto shot = Screenshot::captureScreen(artifacts() / "git-file-diff.png");
        text = shot ? shot->ocr(diff) : "";
        if (text.find("main") != std::string::npos && text.find("README") == std::string::npos &&
            text.find("util") == std::string::npos)
            break;
        std::this_thread::sleep_for(300ms);
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_NE(text.find("main"), std::string::npos) << text;
    EXPECT_EQ(text.find("README"), std::string::npos) << text;
    EXPECT_EQ(text.find("util"), std::string::npos) << text;
    EXPECT_EQ(app->stop(), 0);
}

}  // namespace
}  // namespace e2e
