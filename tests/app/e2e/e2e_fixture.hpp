#pragma once
// The real kessa-app in a virtual 1280x800 X server of the test's own, with a home folder under
// the test's artifacts, driven as a user would: the `kessa` client, keys typed into its window,
// and the screen read back with OCR. One application run per scenario.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../headless/headless_fixture.hpp"
#include <gtkmm/init.h>

#include "free_port.hpp"
#include "http_get.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/json.hpp"
#include "kessa/base/process.hpp"
#include "temp_home.hpp"
#include "ui/screenshot.hpp"
#include "ui/widget_test.hpp"
#include "ui/x_input.hpp"

namespace e2e {

namespace fs = std::filesystem;
using headless_test::Ran;
using ipc_testing::ServeProcess;
using namespace std::chrono_literals;

// A private session bus, as a desktop session has one. The only service it starts is the
// accessibility bus, which GTK asks for at start-up: a desktop portal started on demand would
// hold GTK's start-up up to a D-Bus time-out.
class SessionBus {
public:
    explicit SessionBus(const fs::path& folder) {
        const fs::path config = folder / "bus.conf";
        const fs::path services = folder / "bus-services";
        fs::create_directories(services);
        const fs::path accessibility = "/usr/share/dbus-1/services/org.a11y.Bus.service";
        std::error_code ignored;
        fs::copy_file(accessibility, services / accessibility.filename(), fs::copy_options::overwrite_existing,
                      ignored);
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                                 "<servicedir>" << services.string() << "</servicedir>"
                                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        auto started = kessa::base::spawn_process(
            {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"});
        if (!started.ok()) return;
        child_ = std::move(started.value());
        std::string line;
        char c;
        for (int i = 0; i < 2000 && line.find('\n') == std::string::npos; ++i) {
            const ssize_t n = ::read(child_.output.get(), &c, 1);
            if (n == 1) line += c;
            else std::this_thread::sleep_for(5ms);
        }
        address_ = line.substr(0, line.find('\n'));
    }
    ~SessionBus() {
        if (child_.pid > 0) {
            ::kill(child_.pid, SIGTERM);
            ::waitpid(child_.pid, nullptr, 0);
        }
    }
    const std::string& address() const { return address_; }

private:
    kessa::base::ChildProcess child_;
    std::string address_;
};

// The file's bytes; "" when it cannot be read.
inline std::string readText(const fs::path& path) {
    auto text = kessa::base::read_file(path);
    return text ? *text : "";
}

// A pattern for `text` as tesseract reads the status bar's small monospaced letters: the dotted
// zero comes out as "0", "O", "o", "@" or "6", "u" as "v", the one as "1", "l", "I" or "|", the five
// as "S" and the eight as "B" at times.
inline std::regex ocrPattern(const std::string& text) {
    std::string pattern;
    for (char c : text) {
        switch (c) {
        case '0': pattern += "[0Oo@6]"; break;
        case '1': pattern += "[1lI|]"; break;
        case '5': pattern += "[5S]"; break;
        case '8': pattern += "[8B]"; break;
        case 'u': pattern += "[uv]"; break;
        case 'l': pattern += "[lI1|]"; break;
        default:
            if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos) pattern += '\\';
            pattern += c;
        }
    }
    return std::regex(pattern);
}

// How long the screen may take to show what a step brings: a bound for a hang. On a busy machine
// a page, or a question asked after the first frame, took more than a minute.
inline constexpr std::chrono::seconds kScreenWait = 90s;

// The word OCR reads inside `area` (screen coordinates) for which `match` holds, waiting for it
// up to kScreenWait: the first found, or with `lowest` the lowest on the screen. The last
// screenshot is kept as `shotFile`.
inline std::optional<testing_support::ui::Word> findWord(const fs::path& shotFile, const testing_support::ui::Rect& area,
                                                         const std::function<bool(const std::string&)>& match,
                                                         bool lowest = false) {
    const auto deadline = std::chrono::steady_clock::now() + kScreenWait;
    do {
        std::optional<testing_support::ui::Word> found;
        if (auto shot = testing_support::ui::Screenshot::captureScreen(shotFile))
            for (const auto& w : shot->words(area))
                if (match(w.text) && (!found || (lowest && w.box.y > found->box.y))) found = w;
        if (found) return found;
        std::this_thread::sleep_for(300ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

inline std::function<bool(const std::string&)> isWord(const std::string& word) {
    return [word](const std::string& text) { return text == word; };
}

// Clicks the first word OCR reads as `word` inside `area` (screen coordinates), or the point
// (dx, dy) away from its middle.
inline bool clickWord(const fs::path& shotFile, const testing_support::ui::Rect& area, const std::string& word, int dx = 0, int dy = 0) {
    const auto w = findWord(shotFile, area, isWord(word));
    // The pointer leaves afterwards: a hovered button's shading hides its word from the OCR.
    return w && testing_support::ui::clickScreen(w->box.x + w->box.width / 2 + dx, w->box.y + w->box.height / 2 + dy) &&
           testing_support::ui::movePointerOnScreen(0, 0);
}

// The right-hand panel: the window's right 320 pixels above the status bar.
inline testing_support::ui::Rect panelArea(const testing_support::ui::ScreenBox& w) {
    return {w.x + w.width - 320, w.y + 40, 320, w.height - 70};
}
// The sidebar's port badges: below the header and the menu bar, whose words would crowd the small
// badges out of the OCR.
inline testing_support::ui::Rect sidebarPortsArea(const testing_support::ui::ScreenBox& w) {
    return {w.x, w.y + 80, 240, 200};
}
// The status bar: the window's bottom 28 pixels.
inline testing_support::ui::Rect statusBarArea(const testing_support::ui::ScreenBox& w) {
    return {w.x, w.y + w.height - 28, w.width, 28};
}

// The lines of the application's standard error that a normal session never prints: GTK's,
// GObject's and VTE's criticals and warnings.
inline std::vector<std::string> toolkitWarnings(const std::string& text) {
    std::vector<std::string> found;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        for (const char* mark : {"Gtk-CRITICAL", "Gtk-WARNING", "GLib-GObject-CRITICAL", "VTE-WARNING"})
            if (line.find(mark) != std::string::npos) {
                found.push_back(line);
                break;
            }
        at = end + 1;
    }
    return found;
}

class E2e : public ::testing::Test {
protected:
    // Where the scenario's home lies: in its artifacts, kept for a look after the run; or, for a
    // scenario whose sandboxed shells must not find it in /tmp (every profile opens /tmp, and the
    // build tree may lie there), in a folder of its own under /var/tmp, removed afterwards.
    enum class HomePlace { Artifacts, OutsideTmp };
    explicit E2e(HomePlace place = HomePlace::Artifacts) : homePlace_(place) {}

    void TearDown() override {
        for (const auto& line : toolkitWarnings(readText(errorFile()))) {
            const bool expected = std::any_of(expectedWarnings_.begin(), expectedWarnings_.end(),
                                              [&](const std::string& text) { return line.find(text) != std::string::npos; });
            if (!expected) ADD_FAILURE() << "kessa-app printed a toolkit warning (" << errorFile().string() << "):\n" << line;
        }
        if (!shortFolder_.empty()) {
            std::error_code ignored;
            fs::remove_all(shortFolder_, ignored);
        }
    }

    // The longest path a Unix socket's address holds.
    static constexpr std::size_t kMaxSocketPath = 107;

    // A bus address that gives the application no session bus at all. GTK says so on standard
    // error; a scenario that wants no bus says it expects that line.
    static constexpr const char* kNoBus = "unix:path=/nonexistent/bus";
    void expectNoBusWarning() { expectWarning("Unable to acquire session bus"); }
    // A toolkit warning the scenario's setting brings about, identified by part of its text.
    void expectWarning(std::string text) { expectedWarnings_.push_back(std::move(text)); }

    void SetUp() override {
        if (auto failure = testing_support::ui::ensureOwnXvfb("1280x800x24")) FAIL() << *failure;
        Gtk::init_gtkmm_internals();  // the screenshots' pixel buffers; no display needed here
        if (homePlace_ == HomePlace::OutsideTmp) {
            outsideTmp_.emplace("/var/tmp");
            home_ = fs::canonical(outsideTmp_->path()) / "home";
        } else {
            home_ = artifacts() / "home";
            // A Unix socket's address holds 107 bytes: past that the application cannot listen.
            // A build too deep for the socket below the artifacts (a CI checkout) has the home
            // folder in a short folder of its own instead.
            if (socketPath().string().size() > kMaxSocketPath) home_ = shortFolder() / "home";
        }
        ASSERT_LE(socketPath().string().size(), kMaxSocketPath)
            << socketPath() << " is too long for a socket: shorten the test's name";
        fs::remove_all(home_);
        fs::remove(errorFile());  // opened for appending: an earlier run's lines would count
        fs::create_directories(home_ / ".local/bin");
        // No network: the vendor's endpoint is never reached. The application is given this curl
        // by path (startApp), since it never takes one from PATH.
        writeProgram("curl", "exit 7");
    }

    // build/test-artifacts/app/<Suite>.<Test>/, made on first use.
    fs::path artifacts() const {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        auto folder = fs::path(KESSA_UI_ARTIFACTS_DIR) / (std::string(info->test_suite_name()) + "." + info->name());
        fs::create_directories(folder);
        return folder;
    }
    const fs::path& home() const { return home_; }
    // The folder that holds home(): further homes of the scenario go here, as short as it is.
    fs::path besideHome() const { return home_.parent_path(); }
    // A folder of the scenario's own with a short path (for sockets), made on first use in /tmp
    // and removed afterwards.
    const fs::path& shortFolder() {
        if (shortFolder_.empty()) {
            std::string name = "/tmp/kessa-e2e-XXXXXX";
            if (::mkdtemp(name.data())) shortFolder_ = name;
            EXPECT_FALSE(shortFolder_.empty()) << "cannot make a folder in /tmp";
        }
        return shortFolder_;
    }
    fs::path socketPath() const { return home_ / ".config/kessa/run/kessa.sock"; }
    fs::path lockPath() const { return home_ / ".config/kessa/run/kessa.lock"; }
    fs::path errorFile() const { return artifacts() / "kessa-app.stderr"; }

    void writeProgram(const std::string& name, const std::string& body) {
        const auto file = home_ / ".local/bin" / name;
        std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(file, fs::perms::owner_all);
    }

    // The application's environment; with no bus address named, on the scenario's own session bus.
    std::vector<std::string> environment(const std::string& busAddress = {}) {
        std::vector<std::string> env{
            "PATH=" + (home_ / ".local/bin").string() + ":/usr/bin:/bin",
            "DBUS_SESSION_BUS_ADDRESS=" + (busAddress.empty() ? ownBusAddress() : busAddress),
            "NO_AT_BRIDGE=1", "GDK_BACKEND=x11", "GDK_SCALE=1", "LANG=C.UTF-8", "SHELL=/bin/bash",
            // Xvfb has no GPU: GTK's GL renderer on the software rasterizer redraws without end
            // and starves the main loop's idle work.
            "GSK_RENDERER=cairo",
        };
        for (const char* name : {"DISPLAY", "XAUTHORITY"})
            if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        return env;
    }

    // `extraEnv`: more NAME=VALUE settings for the application, or other values for the fixture's.
    std::unique_ptr<ServeProcess> startApp(const std::vector<std::string>& args = {}, const std::string& bus = {},
                                           const std::vector<std::string>& extraEnv = {}) {
        return startAppIn(home_, args, bus, extraEnv);
    }
    // The same with HOME set to `home`.
    std::unique_ptr<ServeProcess> startAppIn(const fs::path& home, const std::vector<std::string>& args = {},
                                             const std::string& bus = {}, const std::vector<std::string>& extraEnv = {}) {
        // No security tool either (a path with no program): with no credentials file the
        // keyring consent window would otherwise open at every start. Scenarios name their own.
        std::vector<std::string> all{"--curl", (home_ / ".local/bin/curl").string(), "--secret-tool",
                                     (home_ / ".local/bin/no-secret-tool").string()};
        all.insert(all.end(), args.begin(), args.end());
        auto env = environment(bus);
        // An entry of the scenario's replaces the fixture's of the same name.
        for (const auto& extra : extraEnv)
            std::erase_if(env, [&](const std::string& e) { return e.substr(0, e.find('=') + 1) == extra.substr(0, extra.find('=') + 1); });
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        if (wrapApp) {
            all.insert(all.begin(), KESSA_APP);
            all = wrapApp(all);
            const std::string program = all.front();
            all.erase(all.begin());
            return std::make_unique<ServeProcess>(program, home, all, env, errorFile());
        }
        return std::make_unique<ServeProcess>(KESSA_APP, home, all, env, errorFile());
    }
    // When set, the application's command line (the program first) goes through it, and what it
    // gives is run instead: another program that runs it in a setting of the scenario's own.
    std::function<std::vector<std::string>(const std::vector<std::string>&)> wrapApp;

    // The application on the scenario's own session bus (web pages need one to start).
    std::unique_ptr<ServeProcess> startAppOnBus(const std::vector<std::string>& args = {}) {
        return startApp(args, ownBusAddress());
    }

    const std::string& ownBusAddress() {
        if (!bus_) bus_ = std::make_unique<SessionBus>(artifacts());
        EXPECT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
        return bus_->address();
    }

    Ran kessa(const std::vector<std::string>& args) {
        return headless_test::kessa(home_, socketPath().string(), args);
    }

    // Waits until the client's sandbox status reads `expected`: "enabled" or "disabled", the
    // running and the confined shells, and "restart" or "in force" ("enabled 1 1 in force").
    ::testing::AssertionResult sandboxShellsRead(const std::string& expected) {
        std::string seen;
        const bool read = headless_test::waitFor([&] {
            const auto reply = kessa::base::json::Json::parse(kessa({"sandbox", "status"}).out, nullptr, false);
            if (!reply.is_object()) return false;
            seen = reply.value("enabled", false) ? "enabled" : "disabled";
            for (const char* key : {"running_shells", "confined_shells"}) seen += " " + std::to_string(reply.value(key, -1));
            seen += reply.value("restart_needed", false) ? " restart" : " in force";
            return seen == expected;
        });
        return read ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "last read: " << seen;
    }

    // The main window on the screen.
    std::optional<testing_support::ui::ScreenBox> mainWindow() { return testing_support::ui::findWindow("kessa", 30s); }

    // Takes screenshots until the OCR of `area` (screen coordinates) holds `text`; the last one
    // is kept as `name`.png.
    bool waitForText(const testing_support::ui::Rect& area, const std::string& text, const std::string& name,
                     std::chrono::seconds timeout = kScreenWait) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            auto shot = testing_support::ui::Screenshot::captureScreen(artifacts() / (name + ".png"));
            if (shot && shot->ocr(area).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(300ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // Takes screenshots until every text has been read in `area` at least once (not necessarily
    // in the same screenshot); the last is kept as `name`.png. Gives the texts never read.
    std::vector<std::string> readAll(const testing_support::ui::Rect& area, std::vector<std::string> texts, const std::string& name,
                                     std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!texts.empty() && std::chrono::steady_clock::now() < deadline) {
            auto shot = testing_support::ui::Screenshot::captureScreen(artifacts() / (name + ".png"));
            const std::string read = shot ? shot->ocr(area) : std::string();
            std::erase_if(texts, [&](const std::string& t) { return std::regex_search(read, ocrPattern(t)); });
            if (!texts.empty()) std::this_thread::sleep_for(300ms);
        }
        return texts;
    }

    // Waits for the shell's prompt, clicks into the terminal and types a command line: keys
    // typed before the shell runs would be lost.
    bool typeCommand(const testing_support::ui::ScreenBox& window, const std::string& line) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        bool prompted = false;
        while (!prompted && std::chrono::steady_clock::now() < deadline) {
            auto shot = testing_support::ui::Screenshot::captureScreen(artifacts() / "prompt.png");
            prompted = shot && shot->ocr(terminalArea(window)).find_first_not_of(" \n\f") != std::string::npos;
            if (!prompted) std::this_thread::sleep_for(300ms);
        }
        return prompted &&
               testing_support::ui::clickScreen(window.x + window.width / 2, window.y + window.height / 2) &&
               testing_support::ui::typeKeys(line) && testing_support::ui::pressKeys("Return");
    }
    // Serves the home folder from the window's shell on a port free now, so a test running beside
    // this one cannot hold it: the port, once the server answers with the home folder's listing,
    // or nothing (a failure said) when the command could not be typed or no server of the shell's
    // answered. What the screen shows of the port comes after that, not within a fixed time of
    // the typing: a loaded machine may take seconds to start the server. The port has no zero:
    // the sidebar badge's small dotted zero reads back as a six, an eight or two digits,
    // whatever the pattern allows.
    std::optional<std::string> serveHome(const testing_support::ui::ScreenBox& window) {
        // Listed by the shell's server only: another server on the port would not show it.
        const std::string marker = "served-from-the-shell";
        testing_support::write_file(home() / marker, "");
        for (int tries = 0; tries < 100; ++tries) {
            const int number = testing_support::freePort();
            const std::string port = std::to_string(number);
            if (port.find('0') != std::string::npos) continue;
            if (!typeCommand(window, "cd && python3 -m http.server " + port)) {
                ADD_FAILURE() << "no prompt in the terminal to type at (prompt.png)";
                return std::nullopt;
            }
            const auto served = [&] {
                const auto listing = testing_support::httpGet(number, "/", 5s);
                return listing && listing->find(marker) != std::string::npos;
            };
            for (const auto deadline = std::chrono::steady_clock::now() + kScreenWait;
                 std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(200ms))
                if (served()) return port;
            ADD_FAILURE() << "the shell's server on port " << port << " never answered (prompt.png)";
            return std::nullopt;
        }
        ADD_FAILURE() << "no free port without a zero";
        return std::nullopt;
    }
    // The top lines of the terminal, right of the sidebar: a fresh shell writes there.
    static testing_support::ui::Rect terminalArea(const testing_support::ui::ScreenBox& w) {
        return {w.x + 242, w.y + 50, w.width - 250, 120};
    }

private:
    HomePlace homePlace_;
    std::optional<testing_support::TempDir> outsideTmp_;
    fs::path home_;
    fs::path shortFolder_;
    std::unique_ptr<SessionBus> bus_;
    std::vector<std::string> expectedWarnings_;
};

}  // namespace e2e
