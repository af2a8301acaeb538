// The agent's plan limits end to end: the consent window at start-up over a real, empty, unlocked
// keyring, and the plan's figures fetched through a fake vendor endpoint, shown in the token panel
// and the status bar, with the token kept off the screen, the logs and every other file.
#include <csignal>

#include "e2e_fixture.hpp"
#include "fake_curl.hpp"

namespace e2e {
namespace {

using testing_support::ui::Rect;

const std::string kToken = "sk-ant-oat01-e2e-token-3f9c1a";

// A gnome-keyring daemon of the test's own on `bus`, unlocked, with no items.
class KeyringDaemon {
public:
    KeyringDaemon(const std::string& bus, const fs::path& home) : bus_(bus) {
        fs::create_directories(home / "keyring-run");
        fs::permissions(home / "keyring-run", fs::perms::owner_all);
        kessa::base::ProcessOptions options;
        options.env = std::vector<std::string>{"HOME=" + home.string(), "DBUS_SESSION_BUS_ADDRESS=" + bus,
                                               "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                               "XDG_RUNTIME_DIR=" + (home / "keyring-run").string(),
                                               "PATH=/usr/bin:/bin"};
        auto started = kessa::base::spawn_process(
            {"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, options);
        if (!started) return;
        child_ = std::move(started.value());
        // --unlock reads the password from standard input up to its end.
        if (::write(child_.input.get(), "test", 4) != 4) return;
        child_.input.reset();
    }
    ~KeyringDaemon() {
        if (child_.pid > 0) {
            ::kill(child_.pid, SIGTERM);
            kessa::base::reap_child(child_.pid, true);
        }
    }
    bool serving() const {
        kessa::base::ProcessOptions options;
        options.env = std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus_, "PATH=/usr/bin:/bin"};
        auto reply = kessa::base::run_process({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                               "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                               "string:org.freedesktop.secrets"},
                                              options);
        return reply && reply->out.find("boolean true") != std::string::npos;
    }

private:
    std::string bus_;
    kessa::base::ChildProcess child_;
};

// Every regular file under `root` that holds `text`.
std::vector<fs::path> filesHolding(const fs::path& root, const std::string& text) {
    std::vector<fs::path> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) break;
        if (it->is_regular_file(error) && readText(it->path()).find(text) != std::string::npos) found.push_back(it->path());
    }
    return found;
}

TEST_F(E2e, KeyringAtStart) {
    SessionBus bus(artifacts());
    ASSERT_FALSE(bus.address().empty());
    KeyringDaemon keyring(bus.address(), home());
    ASSERT_TRUE(headless_test::waitFor([&] { return keyring.serving(); })) << "the keyring daemon did not come up";

    // No credentials file, /usr/bin/secret-tool finds nothing: start-up asks.
    auto app = startApp({"--secret-tool", "/usr/bin/secret-tool"}, bus.address());
    ASSERT_FALSE(app->socket().empty()) << readText(errorFile());
    auto dialog = testing_support::ui::findWindow("Keyring Access", 30s);
    ASSERT_TRUE(dialog) << readText(errorFile());
    const Rect area{dialog->x, dialog->y, dialog->width, dialog->height};
    ASSERT_TRUE(waitForText(area, "Keyring Access Required", "consent-window"));

    // It opened over the terminal the user types into: nothing typed answers it, not Return, not
    // a Tab to a button and Return or a space.
    ASSERT_TRUE(testing_support::ui::movePointerOnScreen(dialog->x + dialog->width / 2, dialog->y + 20));
    ASSERT_TRUE(testing_support::ui::typeKeys("ls"));
    for (const char* key : {"Return", "KP_Enter", "Tab", "Return", "Tab", "space", "Tab", "Tab", "Return"})
        ASSERT_TRUE(testing_support::ui::pressKeys(key));
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(testing_support::ui::findWindow("Keyring Access", 2s)) << "a key answered the consent window";
    ASSERT_TRUE(clickWord(artifacts() / "consent-allow.png", area, "Allow"));
    ASSERT_TRUE(headless_test::waitFor([] { return !testing_support::ui::findWindow("Keyring Access", 200ms); }));

    // With consent the next limits lookup goes looking for the credentials (and finds none).
    auto window = mainWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(testing_support::ui::clickScreen(window->x + window->width / 2, window->y + window->height / 2));
    ASSERT_TRUE(testing_support::ui::pressKeys("ctrl+shift+u"));
    const Rect panel = panelArea(*window);
    EXPECT_TRUE(waitForText(panel, "Could not read Claude Code", "token-panel-unknown"));
    EXPECT_FALSE(testing_support::ui::findWindow("Keyring Access", 2s)) << "asked once: the panel's reload needs no window";

    // Quitting by its key with the panel open: the window goes without a toolkit critical (which
    // TearDown looks for). No credentials is an ordinary state: nothing on standard error.
    ASSERT_TRUE(testing_support::ui::pressKeys("ctrl+shift+q"));
    EXPECT_EQ(app->wait(), 0);
    const std::string errors = readText(errorFile());
    for (const char* line : {"no credentials found", "keychain lookup found no item", "Gtk-CRITICAL"})
        EXPECT_EQ(errors.find(line), std::string::npos) << line << " in\n" << errors;
}

TEST_F(E2e, VendorLimits) {
    testing_support::write_file(home() / ".claude/.credentials.json",
                                R"({"claudeAiOauth":{"accessToken":")" + kToken + R"(","subscriptionType":"pro"}})");
    testing_support::TempHome curlHome;
    testing_support::FakeCurl curl(curlHome, R"(printf '{"five_hour":{"utilization":42},"seven_day":{"utilization":7}}')");
    auto app = startApp({"--curl", curl.executable().string()});
    ASSERT_FALSE(app->socket().empty()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    const Rect panel = panelArea(*window);
    const Rect statusBar = statusBarArea(*window);

    ASSERT_TRUE(testing_support::ui::clickScreen(window->x + window->width / 2, window->y + window->height / 2));
    ASSERT_TRUE(testing_support::ui::pressKeys("ctrl+shift+u"));
    EXPECT_TRUE(waitForText(panel, "42% used", "token-panel"));
    EXPECT_TRUE(waitForText(panel, "Cost by Workspace", "token-panel"));
    // The status bar shows "42% · $8.40" (a Pro plan's $20 at 42 %); the OCR misreads the bold
    // "4", "%" and "$8" of that font by turns, so the figure is told by the part it reads, ".40",
    // which the dollar form "$0.00" does not show.
    EXPECT_TRUE(waitForText(statusBar, ".40", "status-bar"));

    // The token went to curl on its standard input, never on its command line.
    EXPECT_NE(curl.input().find(kToken), std::string::npos);
    EXPECT_EQ(curl.argv().find(kToken), std::string::npos);
    // Nowhere else: not on the screen, not in standard error, in no file but its source.
    const auto shot = testing_support::ui::Screenshot::captureScreen(artifacts() / "screen.png");
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->ocr({0, 0, shot->width(), shot->height()}).find(kToken), std::string::npos);
    app->stop();
    EXPECT_EQ(readText(errorFile()).find(kToken), std::string::npos);
    auto holding = filesHolding(artifacts(), kToken);
    if (besideHome() != artifacts()) {  // the home lies outside the artifacts in a deep build
        const auto more = filesHolding(besideHome(), kToken);
        holding.insert(holding.end(), more.begin(), more.end());
    }
    EXPECT_EQ(holding, std::vector<fs::path>{home() / ".claude/.credentials.json"});
}

}  // namespace
}  // namespace e2e
