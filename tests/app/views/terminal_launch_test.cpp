// The terminal pane's pure rules: the shell and its environment, the replay of saved text,
// which links open.
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <glib.h>

#include "kessa/app/views/terminal_launch.hpp"
#include "kessa/app/views/terminal_links.hpp"
#include "kessa/app/views/terminal_process_delegate.hpp"

namespace {

using namespace kessa::app::views;

EnvironmentReader from(std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
        auto v = values.find(name);
        return v == values.end() ? std::nullopt : std::optional<std::string>(v->second);
    };
}

EnvironmentEntries entries(const std::vector<std::pair<std::string, std::string>>& values) {
    EnvironmentEntries out;
    for (const auto& [name, value] : values) out.push_back(name + "=" + value);
    return out;
}

// A desktop session's, in its order; the multiplexer's entries say the application was started
// in a tmux pane.
const std::vector<std::pair<std::string, std::string>> kDesktop{
    {"PATH", "/usr/bin"}, {"SHELL", "/bin/zsh"}, {"USER", "ann"}, {"LOGNAME", "ann"}, {"HOME", "/home/ann"},
    {"DISPLAY", ":1"}, {"LC_TYPE", "UTF-8"}, {"XAUTHORITY", "/run/x"}, {"XDG_RUNTIME_DIR", "/run/user/1"},
    {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/bus"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"SECRET", "s"},
    {"SSH_AUTH_SOCK", "/run/user/1/ssh"}, {"TMUX", "/tmp/tmux-1/default,77,0"}, {"TMUX_PANE", "%1"},
    {"STY", "77.pts-0.host"}, {"TMUX_TMPDIR", "/run/mux"}, {"SCREENDIR", "/home/ann/.screen"}};

// The application's own: its start-up, its sandbox marks, its debugging switch, the terminal
// and the folder it was started in, and entries a shell gets set anew.
const std::vector<std::pair<std::string, std::string>> kAppOnly{
    {"DESKTOP_STARTUP_ID", "kessa-1"}, {"XDG_ACTIVATION_TOKEN", "t"}, {"GIO_LAUNCHED_DESKTOP_FILE_PID", "9"},
    {"KESSA_SANDBOX", "1"}, {"KESSA_SANDBOX_PROFILE", "(version 1)"}, {"GTK_DEBUG", "interactive"},
    {"WINDOWID", "4"}, {"COLUMNS", "80"}, {"PWD", "/home/ann/src"}, {"TERM", "tmux-256color"},
    {"LANG", "de_DE.UTF-8"}, {"TERM_PROGRAM", "tmux"}, {"KESSA_SOCKET_PATH", "/other/kessa.sock"}};

TEST(ShellEnvironment, OutsideTheSandboxTheApplicationsOwnLessWhatIsItsAlone) {
    const std::string lang = "LANG=" + shellLanguage();
    auto app = entries(kDesktop);
    const auto appOnly = entries(kAppOnly);
    app.insert(app.begin() + 3, appOnly.begin(), appOnly.end());
    const std::vector<std::string> plain{
        "TERM=xterm-256color", "COLORTERM=truecolor", lang, "TERM_PROGRAM=kessa", "KESSA_SOCKET_PATH=/s/kessa.sock",
        "PATH=/usr/bin", "SHELL=/bin/zsh", "USER=ann", "LOGNAME=ann", "HOME=/home/ann", "DISPLAY=:1",
        "LC_TYPE=UTF-8", "XAUTHORITY=/run/x", "XDG_RUNTIME_DIR=/run/user/1",
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/bus", "WAYLAND_DISPLAY=wayland-0", "SECRET=s",
        "SSH_AUTH_SOCK=/run/user/1/ssh", "TMUX_TMPDIR=/run/mux", "SCREENDIR=/home/ann/.screen"};
    EXPECT_EQ(shellEnvironment("/s/kessa.sock", nullptr, app), plain);
    // No socket path: none of another instance's either.
    EXPECT_EQ(shellEnvironment("", nullptr, entries({{"KESSA_SOCKET_PATH", "/other"}, {"A", "b=c"}})),
              (std::vector<std::string>{"TERM=xterm-256color", "COLORTERM=truecolor", lang, "TERM_PROGRAM=kessa",
                                        "A=b=c"}));
}

TEST(ShellEnvironment, ConfinedIsTheFixedListInOrderAndNothingElse) {
    const std::string lang = "LANG=" + shellLanguage();
    auto app = entries(kDesktop);
    const auto appOnly = entries(kAppOnly);
    app.insert(app.end(), appOnly.begin(), appOnly.end());
    // A sandboxed shell is told of no display, bus or agent, only of the runtime folder and the
    // multiplexers' folders (which the launcher replaces by empty ones), and gets the sandbox's
    // own entries.
    kessa::core::SandboxLaunchCommand sandbox{"/x/kessa-sandbox-exec", {"-p", "P", "--", "/bin/bash", "-l"},
                                              {"KESSA_SANDBOX=1", "KESSA_SANDBOX_ROOT=/w"}};
    const std::vector<std::string> confined{"TERM=xterm-256color", "COLORTERM=truecolor", lang, "LOGNAME=ann",
                                            "USER=ann", "LC_TYPE=UTF-8", "HOME=/home/ann",
                                            "TERM_PROGRAM=kessa", "KESSA_SOCKET_PATH=/s/kessa.sock",
                                            "XDG_RUNTIME_DIR=/run/user/1", "TMUX_TMPDIR=/run/mux",
                                            "SCREENDIR=/home/ann/.screen", "KESSA_SANDBOX=1", "KESSA_SANDBOX_ROOT=/w"};
    EXPECT_EQ(shellEnvironment("/s/kessa.sock", &sandbox, app), confined);
}

// Where the application gave itself a runtime folder for its web pages, a shell outside the
// sandbox gets the session's back (none when the session had none); a confined one is told of
// both, for the launcher to hide.
TEST(ShellEnvironment, TheSessionsRuntimeFolderComesBackOutsideTheSandbox) {
    kessa::core::SandboxLaunchCommand sandbox{"/x/kessa-sandbox-exec", {"-p", "P", "--", "/bin/bash", "-l"}, {}};
    auto runtime = [](const std::vector<std::string>& env) {
        std::vector<std::string> out;
        for (const auto& entry : env)
            if (entry.starts_with("XDG_RUNTIME_DIR=") || entry.starts_with("KESSA_USER_RUNTIME_DIR=")) out.push_back(entry);
        return out;
    };
    using Entries = std::vector<std::string>;
    struct Case {
        std::optional<std::string> user;
        Entries plain, confined;
    } cases[] = {
        {std::nullopt, {"XDG_RUNTIME_DIR=/tmp/k"}, {"XDG_RUNTIME_DIR=/tmp/k"}},
        {"/run/user/1", {"XDG_RUNTIME_DIR=/run/user/1"}, {"XDG_RUNTIME_DIR=/tmp/k", "KESSA_USER_RUNTIME_DIR=/run/user/1"}},
        {"", {}, {"XDG_RUNTIME_DIR=/tmp/k"}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> values{{"XDG_RUNTIME_DIR", "/tmp/k"}};
        if (c.user) values.emplace_back("KESSA_USER_RUNTIME_DIR", *c.user);
        EXPECT_EQ(runtime(shellEnvironment("", nullptr, entries(values))), c.plain) << c.user.value_or("(unset)");
        EXPECT_EQ(runtime(shellEnvironment("", &sandbox, entries(values))), c.confined) << c.user.value_or("(unset)");
    }
}

TEST(ShellEnvironment, LanguageIsAnInstalledUtf8Locale) {
    const std::string lang = shellLanguage();
    EXPECT_TRUE(lang == "en_US.UTF-8" || lang == "C.UTF-8") << lang;
    const locale_t installed = ::newlocale(LC_ALL_MASK, lang.c_str(), static_cast<locale_t>(0));
    EXPECT_NE(installed, static_cast<locale_t>(0));
    if (installed) ::freelocale(installed);
}

TEST(LoginShell, ShellVariableThenUserDatabase) {
    EXPECT_EQ(loginShell(from({{"SHELL", "/usr/bin/fish"}})), "/usr/bin/fish");
    const std::string fromDatabase = loginShell(from({}));
    EXPECT_EQ(loginShell(from({{"SHELL", ""}})), fromDatabase);
    EXPECT_EQ(fromDatabase.front(), '/');
    EXPECT_EQ(loginArgv0("/bin/bash"), "-bash");
    EXPECT_EQ(loginArgv0("zsh"), "-zsh");
}

TEST(ReplayText, DimmedLinesWithTheirControlsRemoved) {
    EXPECT_EQ(replayText("L1\nL2"), "\x1b[2mL1\r\nL2\x1b[0m\r\n");
    // An old screen's escape sequences, bells, carriage returns and C1 controls cannot act again.
    EXPECT_EQ(replayText("a\x1b]0;pwned\x07\tb\r\nc\xc2\x9b" "31m\xc3\xa9"),
              "\x1b[2ma]0;pwned\tb\r\nc31m\xc3\xa9\x1b[0m\r\n");
}

TEST(TerminalLinks, OnlyWebAndMailOpen) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com/a", true}, {"HTTP://x.org", true},    {"mailto:a@b.c", true},
        {"file:///etc/passwd", false},   {"ssh://host", false},     {"javascript:alert(1)", false},
        {"https://", false},             {"x-custom:run", false},
    };
    for (const auto& [uri, opens] : cases) EXPECT_EQ(isOpenableLink(uri), opens) << uri;
}

}  // namespace
