#pragma once
// What a terminal pane starts: the user's login shell, or the sandbox command that confines it,
// with an environment built from a fixed list rather than inherited.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kessa/core/sandbox_launcher.hpp"

namespace kessa::app::views {

// Reads one variable of the application's environment; none when unset.
using EnvironmentReader = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> processEnvironment(const char* name);

// `SHELL`, else the user database's shell, else "/bin/bash".
std::string loginShell(const EnvironmentReader& env = processEnvironment);
// "-bash" for "/bin/bash": the dash tells the shell it is a login shell.
std::string loginArgv0(std::string_view shell);
// "en_US.UTF-8" where that locale is installed, else "C.UTF-8", which every system has.
std::string shellLanguage();

// The child's whole environment: TERM, COLORTERM, LANG, then LOGNAME, USER, DISPLAY, LC_TYPE and
// HOME as the application has them, TERM_PROGRAM, KESSA_SOCKET_PATH (not for an empty path), the
// desktop session's variables (Wayland, X authority, runtime folder, session bus) that a plain
// shell's clipboard, opener and secret store need, and the multiplexers' socket folders
// (TMUX_TMPDIR, SCREENDIR) so that tmux and screen find the user's servers. A sandboxed shell gets
// no display or bus variable (DISPLAY, WAYLAND_DISPLAY, XAUTHORITY, DBUS_SESSION_BUS_ADDRESS), and
// the sandbox command's own entries last.
std::vector<std::string> shellEnvironment(const std::string& socketPath, const core::SandboxLaunchCommand* sandbox,
                                          const EnvironmentReader& env = processEnvironment);

// Saved terminal text as it is shown again: dimmed, lines ended by CR LF, every control
// character but line feed and tab removed so that old text cannot act as terminal commands.
std::string replayText(std::string_view saved);

}  // namespace kessa::app::views
