#include "kessa/app/views/terminal_launch.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <charconv>
#include <cstdlib>
#include <locale.h>

#include <pwd.h>
#include <unistd.h>

#include "kessa/app/controller/program_confinement.hpp"
#include "kessa/base/environment.hpp"
#include "kessa/core/sandbox_env.hpp"
#include "app_only_variables.hpp"


namespace kessa::app::views {

std::optional<std::string> processEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::string loginShell(const EnvironmentReader& env) {
    if (auto shell = env("SHELL"); shell && !shell->empty()) return *shell;
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_shell && *user->pw_shell) return user->pw_shell;
    return "/bin/bash";
}

std::string loginArgv0(std::string_view shell) {
    const auto slash = shell.rfind('/');
    return "-" + std::string(slash == std::string_view::npos ? shell : shell.substr(slash + 1));
}

std::string shellLanguage() {
    static const std::string language = [] {
        locale_t probe = ::newlocale(LC_ALL_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
        if (!probe) return std::string("C.UTF-8");
        ::freelocale(probe);
        return std::string("en_US.UTF-8");
    }();
    return language;
}

EnvironmentEntries processEntries() { return base::environment_with({}); }

namespace {

std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

bool appOnly(std::string_view name) {
    return std::any_of(std::begin(kAppOnlyVariables), std::end(kAppOnlyVariables), [name](const AppOnlyVariable& v) {
        return v.prefix ? name.starts_with(v.name) : name == v.name;
    });
}

// The entries every shell gets, whatever the application's environment says.
std::vector<std::string> terminalEntries(const std::string& socketPath) {
    std::vector<std::string> out{"TERM=xterm-256color", "COLORTERM=truecolor", "LANG=" + shellLanguage(),
                                 "TERM_PROGRAM=kessa"};
    if (!socketPath.empty()) out.push_back("KESSA_SOCKET_PATH=" + socketPath);
    return out;
}

// A shell outside the sandbox: the application's environment as the desktop session gave it.
std::vector<std::string> unconfinedEnvironment(const std::string& socketPath, const EnvironmentEntries& app,
                                               const EnvironmentReader& env) {
    std::vector<std::string> out = terminalEntries(socketPath);
    const auto setOnTop = [&out](std::string_view name) {
        return name == "KESSA_SOCKET_PATH" ||
               std::any_of(out.begin(), out.end(), [name](const std::string& e) { return nameOf(e) == name; });
    };
    // Where the application runs on a runtime folder of its own (for its web pages), the shell
    // gets the session's back: its bus, its keyring, its sound.
    const auto userRuntime = env(std::string(core::sandbox_env::kUserRuntimeDir).c_str());
    for (const std::string& entry : app) {
        const std::string_view name = nameOf(entry);
        if (name.size() == entry.size() || appOnly(name) || setOnTop(name)) continue;
        if (userRuntime && name == "XDG_RUNTIME_DIR") continue;
        out.push_back(entry);
    }
    if (userRuntime && !userRuntime->empty()) out.push_back("XDG_RUNTIME_DIR=" + *userRuntime);
    return out;
}

}  // namespace

std::vector<std::string> shellEnvironment(const std::string& socketPath, const core::SandboxLaunchCommand* sandbox,
                                          const EnvironmentEntries& app) {
    const EnvironmentReader env = [&app](const char* name) -> std::optional<std::string> {
        const std::string_view wanted(name);
        for (const std::string& entry : app)
            if (nameOf(entry) == wanted && entry.size() > wanted.size()) return entry.substr(wanted.size() + 1);
        return std::nullopt;
    };
    if (!sandbox) return unconfinedEnvironment(socketPath, app, env);
    // A confined shell gets a fixed list: nothing of the application's reaches it unnamed.
    constexpr std::array<const char*, 5> kPassedOn{"LOGNAME", "USER", "DISPLAY", "LC_TYPE", "HOME"};
    constexpr std::array<const char*, 6> kDesktopSession{"WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR",
                                                         "DBUS_SESSION_BUS_ADDRESS", "TMUX_TMPDIR", "SCREENDIR"};
    std::vector<std::string> out{"TERM=xterm-256color", "COLORTERM=truecolor", "LANG=" + shellLanguage()};
    for (const char* name : kPassedOn)
        if (auto value = env(name)) out.push_back(std::string(name) + "=" + *value);
    out.push_back("TERM_PROGRAM=kessa");
    if (!socketPath.empty()) out.push_back("KESSA_SOCKET_PATH=" + socketPath);
    for (const char* name : kDesktopSession)
        if (auto value = env(name)) out.push_back(std::string(name) + "=" + *value);
    // A confined shell reaches no display or bus: it is not told of them (the launcher also hides
    // their sockets). The runtime folders and the multiplexers' folders it is told of, so that the
    // launcher hides those too; the shell finds empty ones of its own there.
    const std::string userRuntimeName(core::sandbox_env::kUserRuntimeDir);
    if (auto userRuntime = env(userRuntimeName.c_str()); userRuntime && !userRuntime->empty())
        out.push_back(userRuntimeName + "=" + *userRuntime);
    return controller::confinedEnvironment(std::move(out), *sandbox);
}

std::string replayText(std::string_view saved) {
    std::string out = "\x1b[2m";
    for (std::size_t i = 0; i < saved.size(); ++i) {
        const auto c = static_cast<unsigned char>(saved[i]);
        if (c == '\n') {
            out += "\r\n";
        } else if (c == '\t' || (c >= 0x20 && c != 0x7f)) {
            // C1 controls (U+0080..U+009F, "\xc2\x80".."\xc2\x9f") act like ESC sequences too.
            if (c == 0xc2 && i + 1 < saved.size() && static_cast<unsigned char>(saved[i + 1]) >= 0x80 &&
                static_cast<unsigned char>(saved[i + 1]) <= 0x9f) {
                ++i;
                continue;
            }
            out += static_cast<char>(c);
        }
    }
    out += "\x1b[0m\r\n";
    return out;
}

}  // namespace kessa::app::views
