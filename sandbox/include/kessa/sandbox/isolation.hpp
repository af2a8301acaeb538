#pragma once
// The confined command's own view of the file system, made before Landlock (which forbids
// mounting): the desktop's sockets out of sight, and what must not change pinned in place, so that
// Landlock need not carve the folders around it.
//
// Landlock cannot refuse connect() on a Unix socket with a path, so the X server, the session bus,
// the keyring and the user's service manager are reachable by anything that can name their
// socket; covering their folders with an empty tmpfs in a private mount namespace is what takes
// them away. The namespace comes from a user namespace of the launcher's own unless the process
// may mount already (root); its mounts never propagate back.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kessa/base/result.hpp"

namespace kessa::sandbox {

struct IsolationRequest {
    // Existing folders covered by an empty tmpfs, the command's own (a private runtime folder).
    std::vector<std::filesystem::path> hide;
    // Existing sockets covered like masked paths: nothing connects to them.
    std::vector<std::filesystem::path> hide_sockets;
    // Existing paths bound read-only in place, a folder with everything beneath it: writing,
    // removing or renaming them fails, root's attempts too.
    std::set<std::filesystem::path> read_only;
    // Existing paths other than folders covered by a device on a nodev mount: opening them fails
    // with "Permission denied", and so does connecting to a socket there.
    std::set<std::filesystem::path> masked;
    // Existing folders covered by an empty read-only folder of their mode and owner: nothing in
    // them can be read, written or connected to, and listing them shows nothing.
    std::set<std::filesystem::path> emptied;
    // A socket inside a hidden or emptied folder that stays reachable (the control socket).
    std::optional<std::filesystem::path> keep;
    // A network namespace of its own: no abstract socket of anyone else is reachable, nor the
    // network. For kernels whose Landlock cannot scope abstract sockets.
    bool private_network = false;
};

// What is in place. A pin that could not be made is missing here; its path then needs Landlock.
struct Isolation {
    std::vector<std::filesystem::path> hidden;
    std::set<std::filesystem::path> read_only;
    std::set<std::filesystem::path> masked;
    std::set<std::filesystem::path> emptied;
};

struct IsolationFailure {
    std::string reason;
    // The process is left half changed (in a user namespace without its ids): it must not run
    // the command. Otherwise nothing changed that matters, and the command may run without.
    bool fatal = false;
};

base::Result<Isolation, IsolationFailure> isolate(const IsolationRequest& request);

// The sockets that reach outside a sandbox, those that exist now. Folders: the X server's and the
// ICE sockets, ssh-agent's folders in /tmp, the runtime folder ($XDG_RUNTIME_DIR and
// /run/user/UID: session bus, Wayland, keyring, sound, the user's service manager), and the
// terminal multiplexers' servers, which run what they are sent outside the sandbox: tmux's
// tmux-UID in /tmp and in $TMUX_TMPDIR, GNU screen's /run/screen (/var/run/screen) and $SCREENDIR.
// The multiplexers' own folders are made where missing, as the multiplexer would make them (the
// user's, mode 0700): otherwise a server started inside would make them in the shared folder, where
// the user's next client outside would find it. Sockets: the buses a session without a runtime
// folder keeps in /tmp (dbus-launch, dbus-run-session).
struct DesktopSockets {
    std::vector<std::filesystem::path> folders;
    std::vector<std::filesystem::path> sockets;
};
DesktopSockets desktop_sockets();

// Whether isolate() would succeed here, tried in a child process; the reason when not.
base::Result<void, std::string> probe_isolation();

// What a sandbox lacks on this system, in words for the user, one line each; none when nothing
// is missing. From the kernel's Landlock ABI and the probe's answer.
std::vector<std::string> missing_protections(int landlock_abi, const base::Result<void, std::string>& isolation);

}  // namespace kessa::sandbox
