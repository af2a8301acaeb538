#pragma once
// The socket file and its folder: created private, never taken over from a live server.
#include <filesystem>

#include <sys/types.h>

namespace kessa::ipc::detail {

// Which file a server put at its path, so that it removes only its own.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
};

// Creates `dir` and its missing parents with mode 0700, then requires it to be a folder (not a
// symbolic link) owned by this user and writable by nobody else. Throws IpcError.
void prepare_private_folder(const std::filesystem::path& dir);

// Removes a socket file at `path` that refuses connections. Throws IpcError when a server
// answers there, when something other than a socket is there, or when it cannot be probed.
void clear_stale_socket(const std::filesystem::path& path);

// A listening socket that appears at `path` already listening and with mode 0700: it is bound
// under a temporary name in the same folder, given its mode, set listening and then moved to
// `path`, never over an existing file. The caller owns the descriptor. Throws IpcError.
int bind_listener(const std::filesystem::path& path, FileId& bound);

// Removes `path` when it is still the file `id` names.
void remove_if_same(const std::filesystem::path& path, FileId id);

}  // namespace kessa::ipc::detail
