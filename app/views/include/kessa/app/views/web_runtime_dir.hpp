#pragma once
// The runtime folder WebKit works in. Its page sandbox puts the sockets of its bus proxy in the
// user's runtime folder (GLib's: XDG_RUNTIME_DIR, else the cache folder). Where that folder is
// missing, too deep for a socket's address or inside a folder the sandbox cannot mount, no page
// can start, and WebKit ends the whole program. kessa-app then runs with a short runtime folder
// of its own instead.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kessa/base/environment.hpp"

namespace kessa::app::views {

// The longest socket path WebKit makes below the runtime folder: "/webkitgtk/a11y-proxy-XXXXXX"
// (its accessibility bus proxy; longer by one than the session bus's "bus-proxy").
inline constexpr std::size_t kWebRuntimeSocketSuffix = 28;

// Why `folder` cannot be WebKit's runtime folder; none when it can. `given`: the folder was named
// by XDG_RUNTIME_DIR (GLib makes its fallback itself, so only a given one must exist already).
std::optional<std::string> webRuntimeDirProblem(std::string_view folder, bool given);

// The environment entries that put `privateDir` in place of the runtime folder, keeping what
// was found through the old one: the session bus at its "bus" socket, a Wayland display named
// relative to it.
// `env` reads one variable (none when unset), as EnvironmentReader does.
base::EnvironmentAdditions webRuntimeDirChanges(const std::function<std::optional<std::string>(const char*)>& env,
                                                const std::string& privateDir);

// A runtime folder of kessa's own in the first of `parents` where one can be had:
// "kessa-runtime-UID", made for this user alone. Another user may have taken that name first:
// then a fresh private "kessa-runtime-UID-XXXXXX" beside it (the one an earlier start made, when
// there is one). A folder another user owns, or a link, is never used.
std::optional<std::string> privateWebRuntimeDir(const std::vector<std::string>& parents);

// The program's first step, before any thread or toolkit starts: where the runtime folder cannot
// serve, starts the program again in place (same process, same arguments) with a private
// "kessa-runtime-UID" folder in the temporary folder. Returns when nothing needs changing or the
// change cannot be made (WebKit's start is then checked on its own, see the browser module).
void restartWithUsableWebRuntimeDir(char** argv);

}  // namespace kessa::app::views
