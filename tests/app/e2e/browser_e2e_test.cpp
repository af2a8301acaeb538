// Browser panes in the real kessa-app: a local page shows with a live session bus, its print
// request opens no dialog, so SIGTERM still ends the process; a pane opened once the window is up
// shows its page too, and so does one whose runtime folder is missing or too deep for WebKit's
// sockets; where no page's process can start, or the browser module cannot be loaded, the pane
// says why and the application lives on.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "e2e_fixture.hpp"
#include "page_server.hpp"

namespace e2e {
namespace {

using testing_support::ui::Rect;
using testing_support::ui::rgb255;

// The pane right of the sidebar, below the tab bar and the omnibar.
Rect paneArea(const testing_support::ui::ScreenBox& w) { return {w.x + 250, w.y + 120, w.width - 260, w.height - 180}; }

// The test pages' green ("/print", "/color/20c040").
testing_support::ui::Rgb green() { return rgb255(0x20 / 255.0, 0xc0 / 255.0, 0x40 / 255.0); }

// A folder name that makes `base` about `length` bytes long (at least 8 more).
std::string lengthened(const fs::path& base, const std::string& stem, int length) {
    const int rest = length - static_cast<int>(base.string().size() + 1 + stem.size());
    return stem + std::string(std::max(8, rest), 'x');
}

// Waits until most of `area` is `color`, taking screenshots (the last kept as `file`).
bool waitForColor(const fs::path& file, const Rect& area, const testing_support::ui::Rgb& color) {
    const auto deadline = std::chrono::steady_clock::now() + kScreenWait;
    do {
        if (auto shot = testing_support::ui::Screenshot::captureScreen(file)) {
            int same = 0, all = 0;
            for (int y = area.y; y < area.y + area.height; y += 20)
                for (int x = area.x; x < area.x + area.width; x += 20, ++all)
                    if (shot->at(x, y).near(color, 8)) ++same;
            if (all > 0 && same * 3 > all) return true;  // the new pane takes part of the area
        }
        std::this_thread::sleep_for(300ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// A saved session of one workspace whose only pane is a browser on `address`: the application
// opens it at start.
void writeBrowserSession(const fs::path& home, const std::string& address) {
    fs::create_directories(home / ".config/kessa");
    std::ofstream(home / ".config/kessa/session.json")
        << R"({"workspaces":[{"id":"W1","title":"web","cwd":")" << home.string() << R"(","splitTree":)"
        << R"({"type":"leaf","panelId":"P1","panelType":"browser","location":")" << address << R"("},)"
        << R"("panelCwds":{"P1":")" << address << R"("}}]})";
}

bool waitForLog(const fs::path& file, const std::string& line) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (readText(file).find(line) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    return readText(file).find(line) != std::string::npos;
}

// A local page shows; its print request opens no dialog, and SIGTERM still ends the process.
TEST_F(E2e, BrowserPage) {
    testing_support::PageServer pages;
    ASSERT_TRUE(pages.running());
    // A green page that calls window.print() once shown.
    writeBrowserSession(home(), pages.url("/print"));
    auto app = startAppOnBus({"--verbose"});  // the refusal is an info line
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(waitForColor(artifacts() / "page.png", paneArea(*window), green()));
    EXPECT_TRUE(waitForLog(errorFile(), "kessa: refused a page's print request"));
    EXPECT_EQ(kessa({"ping"}).out, "pong\n");
    EXPECT_EQ(app->stop(), 0);
    EXPECT_FALSE(fs::exists(lockPath()));
    EXPECT_FALSE(fs::exists(socketPath()));
}

TEST_F(E2e, NoPageProcess) {
    // A bus address in a folder that does not exist: WebKit's bus proxy cannot start there.
    writeBrowserSession(home(), "http://127.0.0.1:1/");
    expectNoBusWarning();
    auto app = startApp({}, "unix:path=" + (home() / "missing/bus").string());
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(waitForLog(errorFile(), "kessa: browser pane shows no page: the session bus address"));
    EXPECT_TRUE(waitForText(paneArea(*window), "Pages cannot open", "notice"));
    EXPECT_EQ(kessa({"ping"}).out, "pong\n") << "the application lives on";
    EXPECT_EQ(app->stop(), 0);
}

// A home folder of about 95 bytes and no runtime folder named: GLib's stand-in, the cache
// folder, is too deep for the socket WebKit's bus proxy makes there. The page shows all the same.
TEST_F(E2e, DeepHomeNoRuntimeDir) {
    testing_support::PageServer pages;
    ASSERT_TRUE(pages.running());
    const fs::path deep = home() / lengthened(home(), "deep-", 95);
    writeBrowserSession(deep, pages.url("/color/20c040"));
    // The application's own socket would not fit below that home either.
    const std::string socket = (shortFolder() / "kessa.sock").string();
    auto app = startAppIn(deep, {"--socket", socket}, ownBusAddress());
    ASSERT_EQ(app->socket(), socket) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(waitForColor(artifacts() / "page.png", paneArea(*window), green()));
    EXPECT_EQ(headless_test::kessa(home(), socket, {"ping"}).out, "pong\n") << "the application lives on";
    EXPECT_EQ(app->stop(), 0);
    EXPECT_EQ(readText(errorFile()).find("shows no page"), std::string::npos);
}

// A runtime folder too deep for the bus proxy's sockets, with the accessibility bus running
// (WebKit proxies it too): the page shows.
TEST_F(E2e, LongRuntimeDir) {
    testing_support::PageServer pages;
    ASSERT_TRUE(pages.running());
    const fs::path runtime = home() / lengthened(home(), "run-", 92);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    writeBrowserSession(home(), pages.url("/color/20c040"));
    auto app = startApp({}, {}, {"XDG_RUNTIME_DIR=" + runtime.string()});
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(waitForColor(artifacts() / "page.png", paneArea(*window), green()));
    EXPECT_EQ(kessa({"ping"}).out, "pong\n") << "the application lives on";
    // Started again with a runtime folder of its own, under its own name still.
    EXPECT_EQ(readText("/proc/" + std::to_string(app->pid()) + "/comm"), "kessa-app\n");
    EXPECT_EQ(app->stop(), 0);
    EXPECT_EQ(readText(errorFile()).find("shows no page"), std::string::npos);
}

// The runtime folder named is another user's, and so is the folder kessa-app would use instead
// ("kessa-runtime-UID" in the temporary folder): it moves to a fresh folder of its own, and the
// page shows.
TEST_F(E2e, OthersRuntimeDirs) {
    testing_support::PageServer pages;
    ASSERT_TRUE(pages.running());
    constexpr uid_t kNobody = 65534;
    const fs::path theirs = home() / "run";
    const fs::path temp = shortFolder();
    const fs::path taken = temp / ("kessa-runtime-" + std::to_string(::getuid()));
    for (const fs::path& folder : {theirs, taken}) {
        fs::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        fs::permissions(folder, fs::perms::owner_all);
    }
    writeBrowserSession(home(), pages.url("/color/20c040"));
    auto app = startApp({}, {}, {"XDG_RUNTIME_DIR=" + theirs.string(), "TMPDIR=" + temp.string()});
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(waitForColor(artifacts() / "page.png", paneArea(*window), green()));
    // The folder it runs on, as its environment names it.
    std::string runtime;
    std::istringstream entries(readText("/proc/" + std::to_string(app->pid()) + "/environ"));
    for (std::string entry; std::getline(entries, entry, '\0');)
        if (entry.starts_with("XDG_RUNTIME_DIR=")) runtime = entry.substr(16);
    EXPECT_EQ(fs::path(runtime).parent_path(), temp) << runtime;
    EXPECT_EQ(fs::path(runtime).filename().string().rfind(taken.filename().string() + "-", 0), 0u) << runtime;
    struct stat st {};
    ASSERT_EQ(::lstat(runtime.c_str(), &st), 0) << runtime;
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(kessa({"ping"}).out, "pong\n") << "the application lives on";
    EXPECT_EQ(app->stop(), 0);
    EXPECT_EQ(readText(errorFile()).find("shows no page"), std::string::npos);
}

// WebKit's helpers fail where nothing is looked at beforehand (an accessibility bus address in
// a folder that is gone): the check in a child finds out, the pane says why, the application
// lives on.
TEST_F(E2e, HelpersCannotStart) {
    writeBrowserSession(home(), "http://127.0.0.1:1/");
    expectWarning("Unable to connect to the accessibility bus");
    auto app = startApp({}, {}, {"AT_SPI_BUS_ADDRESS=unix:path=" + (home() / "gone/bus").string()});
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(waitForLog(errorFile(), "kessa: browser pane shows no page: WebKit's helpers failed to start ("));
    EXPECT_TRUE(waitForText(paneArea(*window), "Pages cannot open", "notice"));
    EXPECT_EQ(kessa({"ping"}).out, "pong\n") << "the application lives on";
    EXPECT_EQ(app->stop(), 0);
}

// A browser opened once the window is up (the browser loaded in the background by then), by
// clicking a port in the sidebar: its page shows.
TEST_F(E2e, LaterBrowser) {
    auto app = startAppOnBus({"--tick-ms", "1000"});
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    const auto port = serveHome(*window);
    ASSERT_TRUE(port);
    // The port's badge (":34815"), read through the pattern that allows for the OCR's misreadings,
    // less its first digit: the OCR reads the colon and that digit as one at times (":3" as "75").
    const auto read = ocrPattern(port->substr(1));
    const auto badge = findWord(artifacts() / "sidebar.png", sidebarPortsArea(*window),
                                [&](const std::string& text) { return std::regex_search(text, read); });
    ASSERT_TRUE(badge) << "no port " << *port << " in the sidebar";
    ASSERT_TRUE(testing_support::ui::clickScreen(badge->box.x + badge->box.width / 2, badge->box.y + badge->box.height / 2));
    EXPECT_TRUE(waitForText(paneArea(*window), "Directory listing", "page"));
    EXPECT_EQ(readText(errorFile()).find("browser module not loaded"), std::string::npos);
    EXPECT_EQ(app->stop(), 0);
}

// The browser module missing: the restored browser pane says so, and the application lives on.
TEST_F(E2e, NoBrowserModule) {
    writeBrowserSession(home(), "http://127.0.0.1:1/");
    auto app = startApp({}, {}, {"KESSA_BROWSER_MODULE=" + (home() / "missing/libkessa_browser.so").string()});
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    EXPECT_TRUE(waitForLog(errorFile(), "kessa: browser module not loaded: " + (home() / "missing").string()));
    EXPECT_TRUE(waitForText(paneArea(*window), "The browser is not available", "notice"));
    EXPECT_EQ(kessa({"ping"}).out, "pong\n") << "the application lives on";
    EXPECT_EQ(app->stop(), 0);
}

}  // namespace
}  // namespace e2e
