// kessa-app on a full disk: while the session file cannot be written the status bar says so,
// naming the file and the reason, and once it is written again the warning goes. The disk is a
// small filesystem of the test's own over the application's folder, filled and freed by the test.
#include "e2e_fixture.hpp"
#include "small_filesystem.hpp"

namespace e2e {
namespace {

using testing_support::ui::Rect;

TEST_F(E2e, FullDisk) {
    const fs::path folder = home() / ".config/kessa";
    fs::create_directories(folder);
    testing_support::SmallFilesystem disk(folder, 2048);
    wrapApp = [&](const std::vector<std::string>& argv) { return disk.wrap(argv); };
    const std::string socket = (shortFolder() / "s.sock").string();
    auto app = startApp({"--socket", socket});
    ASSERT_EQ(app->socket(), socket) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    const Rect statusBar = statusBarArea(*window);

    ASSERT_TRUE(disk.fill(app->pid()));
    ASSERT_EQ(headless_test::kessa(home(), socket, {"sandbox", "enable"}).code, 0);  // something to save
    // The next save, within 8 s ("left" reads as "Left"); the audit log's day file may follow
    // the session file there, past what fits.
    EXPECT_EQ(readAll(statusBar, {"Not saved (No space", "on device): session"}, "warning", 40s),
              std::vector<std::string>{});

    ASSERT_TRUE(disk.free(app->pid()));
    EXPECT_TRUE(headless_test::waitFor([&] {
        auto shot = testing_support::ui::Screenshot::captureScreen(artifacts() / "warning-gone.png");
        return shot && shot->ocr(statusBar).find("saved") == std::string::npos;
    })) << "the warning stays after the session is saved again";
    EXPECT_EQ(app->stop(), 0);
}

}  // namespace
}  // namespace e2e
