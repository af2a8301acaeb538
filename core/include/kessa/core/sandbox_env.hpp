#pragma once
// Names of the environment entries that carry a sandbox to the confined program and to the
// launcher kessa-sandbox-exec. Header only: the launcher reads them without linking the core.
#include <algorithm>
#include <iterator>
#include <string_view>

namespace kessa::core::sandbox_env {

// Seen by the confined program.
inline constexpr std::string_view kSandbox = "KESSA_SANDBOX";
inline constexpr std::string_view kRoot = "KESSA_SANDBOX_ROOT";
inline constexpr std::string_view kStrict = "KESSA_SANDBOX_STRICT";
inline constexpr std::string_view kPermissive = "KESSA_SANDBOX_PERMISSIVE";

// Read, and removed from the environment, by the launcher.
inline constexpr std::string_view kProfile = "KESSA_SANDBOX_PROFILE";
inline constexpr std::string_view kMaxFiles = "KESSA_SANDBOX_MAX_FILES";  // open files
inline constexpr std::string_view kMaxFsize = "KESSA_SANDBOX_MAX_FSIZE";  // bytes of one written file
inline constexpr std::string_view kMaxCpu = "KESSA_SANDBOX_MAX_CPU";      // CPU seconds
// The root folder's identity when its policy was made ("DEVICE:INODE"): a root that is another
// folder now (replaced, or a link to another) is refused rather than confined to.
inline constexpr std::string_view kRootIdentity = "KESSA_SANDBOX_ROOT_ID";

// The runtime folder of the user's session, where the application gave itself another for its web
// pages (the session's was missing or too long): empty when the session had none. Shells and tasks
// outside the sandbox get it back as XDG_RUNTIME_DIR; the launcher hides it beside the
// application's own, whose proxies of the buses WebKit keeps there.
inline constexpr std::string_view kUserRuntimeDir = "KESSA_USER_RUNTIME_DIR";

inline constexpr std::string_view kLauncherOnly[] = {kProfile, kMaxFiles, kMaxFsize, kMaxCpu, kUserRuntimeDir, kRootIdentity};

// Never given to a confined program: they name the display, the session and accessibility buses,
// the ssh agent and the terminal multiplexer the application runs in, none of which it may reach
// (the launcher hides their sockets as well). A confined tmux or screen told of one would look for
// that server rather than start its own. The multiplexers' folders (TMUX_TMPDIR, SCREENDIR) are
// passed on: the launcher hides the servers there.
inline constexpr std::string_view kWithheld[] = {"DISPLAY",       "WAYLAND_DISPLAY", "XAUTHORITY",
                                                 "DBUS_SESSION_BUS_ADDRESS",         "AT_SPI_BUS_ADDRESS",
                                                 "SSH_AUTH_SOCK", "TMUX",            "TMUX_PANE",
                                                 "STY"};

// Whether an entry named `name` is withheld from a confined program: whole names, not prefixes.
constexpr bool withheld(std::string_view name) {
    return std::find(std::begin(kWithheld), std::end(kWithheld), name) != std::end(kWithheld);
}

// The launcher's file name, wherever it is installed.
inline constexpr std::string_view kLauncherName = "kessa-sandbox-exec";

}  // namespace kessa::core::sandbox_env
