#pragma once
// The socket file and its folder: created private, never taken over from a live server. Shared by
// every control server; each turns a SocketFileError into its own error texts.
#include <filesystem>
#include <string>

#include <sys/types.h>

#include "kessa/base/result.hpp"

namespace kessa::ipc {

// Which step of setting up a socket failed, with the errno of the failed call (0 where no call
// failed). A path that is taken (LiveServer, NotASocket, Changed) carries EADDRINUSE, as a bind
// over it would.
struct SocketFileError {
    enum class Step {
        CreateFolder,      // mkdir or lstat of the folder failed
        FolderNotPrivate,  // `reason` says how: a link, not a folder, another owner, writable by others
        Inspect,           // lstat of the socket path failed
        LiveServer,        // a server answers at the path
        NotASocket,        // something else is at the path; it is left in place
        Changed,           // the stale socket was replaced while it was probed
        Probe,             // connecting to an old socket failed in an unexpected way
        RemoveStale,
        PathTooLong,      // the path and its terminating zero do not fit sockaddr_un (108 bytes)
        PathHasNul,
        CreateSocket,
        Bind,
        Chmod,
        Listen,
    };
    Step step;
    int error = 0;
    std::string path;    // the socket's path, or the folder's for the folder steps
    std::string reason;  // FolderNotPrivate only: "is a symbolic link", "is not a folder", ...

    // The text the core's server reports, naming the path and the system's reason.
    std::string text() const;
};

template <class T>
using SocketResult = base::Result<T, SocketFileError>;

// Which file a server put at its path, so that it removes only its own.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
};

// Creates `dir` and its missing parents with mode 0700, then requires it to be a folder (not a
// symbolic link) owned by this user and writable by nobody else.
SocketResult<void> prepare_private_folder(const std::filesystem::path& dir);

// Removes a socket file at `path` that refuses connections. A server answering there, or
// anything other than a socket, is left in place and fails.
SocketResult<void> clear_stale_socket(const std::filesystem::path& path);

// A listening socket that appears at `path` already listening and with mode 0700: it is bound
// under a temporary name in the same folder (reached through /proc/self/fd, so that the temporary
// name never makes a path of up to 107 bytes too long), given its mode, set listening and then
// moved to `path`, never over an existing file. The descriptor is close-on-exec and nonblocking;
// the caller owns it.
struct Listener {
    int fd = -1;
    FileId file;
};
SocketResult<Listener> bind_listener(const std::filesystem::path& path);

// Removes `path` when it is still the file `id` names.
void remove_if_same(const std::filesystem::path& path, FileId id);

}  // namespace kessa::ipc
