// The page's context menu: our three items, and the screenshot to a private file.
#include <ctime>
#include <filesystem>
#include <fstream>

#include <gdkmm/clipboard.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "browser_test.hpp"
#include "kessa/app/views/alert.hpp"
#include "stderr_capture.hpp"

using namespace kessa::app::views;
using testing_support::ui::runUntil;
namespace fs = std::filesystem;

class BrowserMenu : public BrowserTest {
protected:
    void TearDown() override {
        // The hooks below count or collect into locals of a test body, which are gone by now, so
        // the hook goes before the rest is torn down.
        setAlertHook({});
        BrowserTest::TearDown();
    }
};

TEST_F(BrowserMenu, OurItemsFollowWebKitsAfterASeparatorAndCopyTheAddress) {
    auto& view = openBrowser("");
    // A known text shows whether the copy wrote anything: even an empty address would replace it.
    window->get_clipboard()->set_text("before");
    // No address yet: the clipboard stays as it was.
    view.webView->copyCurrentURL();
    EXPECT_EQ(clipboardText(*window), "before");

    browser().navigate(pages->url("/target/1"));
    ASSERT_TRUE(waitForLoaded());
    // A menu built by hand, with one stock item in place of WebKit's own, lets the items be
    // checked without a right click.
    WebKitContextMenu* menu = webkit_context_menu_new();
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_RELOAD));
    view.webView->addMenuItems(menu);
    // One stock item, the separator and our three make five: the separator is at position 1 and
    // ours are at 2 to 4.
    ASSERT_EQ(webkit_context_menu_get_n_items(menu), 5u);
    EXPECT_TRUE(webkit_context_menu_item_is_separator(webkit_context_menu_get_item_at_position(menu, 1)));
    for (guint i = 2; i < 5; ++i)
        EXPECT_TRUE(webkit_context_menu_item_get_gaction(webkit_context_menu_get_item_at_position(menu, i)));

    // "Copy URL", chosen.
    g_action_activate(webkit_context_menu_item_get_gaction(webkit_context_menu_get_item_at_position(menu, 2)), nullptr);
    EXPECT_EQ(clipboardText(*window), pages->url("/target/1"));
    g_object_unref(menu);
}

TEST_F(BrowserMenu, TwoScreenshotsInASecondGetTwoPrivateFilesAndNoLinkIsFollowed) {
    const fs::path folder = home() / "tmp";
    fs::create_directories(folder);
    // Screenshots go to the temporary folder, so pointing it at an empty one lets the test count
    // every file made.
    setEnv("TMPDIR", folder.string());
    auto& view = openBrowser(pages->url("/color/c02040"));
    ASSERT_TRUE(waitForLoaded());

    std::vector<std::string> alerts;
    setAlertHook([&](const AlertSpec& spec) -> std::optional<AlertHookAnswer> {
        alerts.push_back(spec.message + "|" + spec.informativeText);
        return AlertHookAnswer{"OK", std::nullopt};
    });
    // Someone planted links at the names of this second and the next.
    const fs::path victim = home() / "victim";
    // The content is a marker: a screenshot written through one of the links would replace it.
    std::ofstream(victim) << "keep";
    const auto now = std::time(nullptr);
    for (auto second : {now, now + 1})
        fs::create_symlink(victim, folder / ("kessa-screenshot-" + std::to_string(second) + ".png"));

    view.webView->takeScreenshotFromMenu();
    ASSERT_TRUE(runUntil([&] { return alerts.size() == 1; }, std::chrono::seconds(20)));
    // Taken only after the first alert has arrived, so alerts[1] belongs to this screenshot.
    view.webView->takeScreenshotFromMenu();
    ASSERT_TRUE(runUntil([&] { return alerts.size() == 2; }, std::chrono::seconds(20)));

    std::vector<fs::path> files;
    // The planted links are skipped, which leaves just the files the screenshots created.
    for (const auto& entry : fs::directory_iterator(folder))
        if (!entry.is_symlink()) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 2u);
    for (const auto& file : files) {
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        // The mask drops the file type bits from st_mode; 0600 means the owner can read and write
        // and nobody else can do either.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
        EXPECT_GT(fs::file_size(file), 100u);
    }
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");

    // The path is the last line of the alert's text, so it starts just after the final line break.
    // The next check puts the whole message together again around it.
    const std::string second = alerts[1].substr(alerts[1].rfind('\n') + 1);
    EXPECT_EQ(alerts[1], "Screenshot Captured|Screenshot saved and path copied to clipboard.\n" + second);
    EXPECT_NE(alerts[0], alerts[1]);
    EXPECT_TRUE(fs::exists(second));
    // The clipboard holds the path of the later screenshot, as each one replaces what was copied
    // before.
    EXPECT_EQ(clipboardText(*window), second);
}

TEST_F(BrowserMenu, AnUnwritableFolderLogsAndShowsNoAlert) {
    testing_support::StderrCapture log;  // made in the temporary folder while it is still one
    // A path below a regular file cannot be opened, whoever runs the test, whereas a folder
    // without write permission would not stop root.
    const fs::path notAFolder = home() / "plain-file";
    std::ofstream(notAFolder) << "x";
    setEnv("TMPDIR", notAFolder.string());
    auto& view = openBrowser(pages->url("/color/c02040"));
    ASSERT_TRUE(waitForLoaded());
    int alerts = 0;
    setAlertHook([&](const AlertSpec&) -> std::optional<AlertHookAnswer> {
        ++alerts;
        return AlertHookAnswer{"OK", std::nullopt};
    });
    view.webView->takeScreenshotFromMenu();
    // The write runs on a worker: its line comes later.
    const std::string expected = "kessa: browser screenshot write failed: Not a directory\n";
    EXPECT_TRUE(runUntil([&] { return log.text().find(expected) != std::string::npos; }, std::chrono::seconds(20)))
        << log.text();
    // Checked only after the log line has come, because before that the write may still be running
    // and a count of zero would prove nothing.
    EXPECT_EQ(alerts, 0);
}
