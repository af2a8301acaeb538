#pragma once
// What a terminal pane starts: the user's login shell, or the sandbox command that confines it,
// with its environment.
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

// The application's environment, "NAME=value" each, in its order.
using EnvironmentEntries = std::vector<std::string>;
EnvironmentEntries processEntries();

// The child's whole environment, `app` being the application's. Outside a sandbox: TERM,
// COLORTERM, LANG, TERM_PROGRAM and KESSA_SOCKET_PATH (not for an empty path), then the
// application's environment without those and without the entries that are the application's
// alone (its start-up, its sandbox marks, its debugging switches, the terminal it was started
// from), with the session's runtime folder back where it runs on one of its own. In a sandbox a
// fixed list: TERM, COLORTERM, LANG, then LOGNAME, USER, LC_TYPE and HOME as the application has
// them, TERM_PROGRAM, KESSA_SOCKET_PATH, the runtime folder and the multiplexers' socket folders
// (TMUX_TMPDIR, SCREENDIR), no display, bus or agent, and the sandbox command's own entries last.
std::vector<std::string> shellEnvironment(const std::string& socketPath, const core::SandboxLaunchCommand* sandbox,
                                          const EnvironmentEntries& app = processEntries());

// Saved terminal text as it is shown again: dimmed, lines ended by CR LF, every control
// character but line feed and tab removed so that old text cannot act as terminal commands.
std::string replayText(std::string_view saved);

}  // namespace kessa::app::views
