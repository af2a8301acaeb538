/*
 * Makes, probes and removes the file of a listening Unix socket. prepare_private_folder readies
 * the folder, clear_stale_socket removes a file nobody listens behind, and bind_listener puts a
 * new socket in place without replacing an existing file. remove_if_same later deletes that file
 * by the identity bind_listener recorded. Each failure carries the step it happened in and an
 * errno value, from which SocketFileError::text builds the message.
 */
#include "kessa/ipc/socket_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "kessa/base/fd.hpp"

namespace kessa::ipc {
namespace fs = std::filesystem;
using Step = SocketFileError::Step;

namespace {

base::Err<SocketFileError> fail(Step step, int error, const fs::path& path, std::string reason = {}) {
    return base::Err(SocketFileError{step, error, path.native(), std::move(reason)});
}

// The address of `path`; the error when it cannot be one.
SocketResult<sockaddr_un> address_of(const fs::path& path) {
    // Zeroed first, because the copy below leaves out the terminating zero.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The system reads the path up to its first zero byte, so an embedded one would silently name
    // another file.
    if (text.find('\0') != std::string::npos) return fail(Step::PathHasNul, EINVAL, path);
    // The path and its terminating zero must fit: 107 bytes at most.
    if (text.size() >= sizeof(addr.sun_path)) return fail(Step::PathTooLong, ENAMETOOLONG, path);
    std::memcpy(addr.sun_path, text.data(), text.size());
    return addr;
}

const sockaddr* as_sockaddr(const sockaddr_un& addr) { return reinterpret_cast<const sockaddr*>(&addr); }

// An inode number is unique only within its device, so both must match.
bool same_file(const struct stat& st, FileId id) { return st.st_dev == id.dev && st.st_ino == id.ino; }

}  // namespace

std::string SocketFileError::text() const {
    // Some steps carry a fixed errno, or 0 for FolderNotPrivate; their messages leave `why` out.
    const std::string why = std::strerror(error);
    switch (step) {
        case Step::CreateFolder: return fmt::format("Failed to create runtime dir: {}: {}", path, why);
        case Step::FolderNotPrivate: return fmt::format("socket folder {} {}", path, reason);
        case Step::Inspect: return fmt::format("cannot inspect {}: {}", path, why);
        case Step::LiveServer: return fmt::format("a server is already listening on {}", path);
        case Step::NotASocket: return fmt::format("{} exists and is not a socket; it was left in place", path);
        case Step::Changed: return fmt::format("{} changed while it was probed", path);
        case Step::Probe: return fmt::format("cannot probe {}: {}", path, why);
        case Step::RemoveStale: return fmt::format("cannot remove stale socket {}: {}", path, why);
        case Step::PathTooLong: return "Socket path is too long for sockaddr_un";
        case Step::PathHasNul: return fmt::format("socket path {} holds a zero byte", path);
        case Step::CreateSocket: return fmt::format("cannot create a socket: {}", why);
        case Step::Bind: return fmt::format("cannot bind {}: {}", path, why);
        case Step::Chmod: return fmt::format("cannot set the mode of {}: {}", path, why);
        case Step::Listen: return fmt::format("cannot listen on {}: {}", path, why);
    }
    return why;
}

SocketResult<void> prepare_private_folder(const fs::path& dir) {
    const fs::path folder = dir.empty() ? fs::path(".") : dir;
    fs::path prefix;
    // Makes each missing level in turn: for "/run/a/b" it tries "/", "/run", "/run/a" and
    // "/run/a/b". EEXIST also comes back for a plain file, so the type is checked afterwards.
    // Folders that already exist keep their mode, and only the last one is checked.
    for (const auto& part : folder) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return fail(Step::CreateFolder, errno, prefix);
    }
    struct stat st{};
    // lstat, because stat would follow a symbolic link and the test for one could never succeed.
    if (::lstat(folder.c_str(), &st) != 0) return fail(Step::CreateFolder, errno, folder);
    auto not_private = [&](std::string reason) { return fail(Step::FolderNotPrivate, 0, folder, std::move(reason)); };
    // A link is not a folder either, so this test comes first to give the more exact reason.
    if (S_ISLNK(st.st_mode)) return not_private("is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return not_private("is not a folder");
    if (st.st_uid != ::geteuid()) return not_private(fmt::format("belongs to user {}, not to this user", st.st_uid));
    // Whoever may write to the folder may swap the socket for one of their own.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return not_private(fmt::format("may be written by other users (mode {:o})", st.st_mode & 07777));
    return base::Ok{};
}

SocketResult<void> clear_stale_socket(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return base::Ok{};
        return fail(Step::Inspect, errno, path);
    }
    // Anything but a socket stays: the file may hold someone's data.
    if (!S_ISSOCK(st.st_mode)) return fail(Step::NotASocket, EADDRINUSE, path);

    auto addr = address_of(path);
    if (!addr) return base::Err(addr.error());
    base::Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (probe.get() < 0) return fail(Step::Probe, errno, path);
    // A non-blocking connect gives EAGAIN when the server's queue is full, so a busy server counts
    // as live too.
    if (::connect(probe.get(), as_sockaddr(*addr), sizeof(*addr)) == 0 || errno == EAGAIN || errno == EINPROGRESS)
        return fail(Step::LiveServer, EADDRINUSE, path);
    // The file vanished after the lstat, so nothing is left to clear.
    if (errno == ENOENT) return base::Ok{};
    // Only a refused connection shows that nobody listens. Other errors, such as a lack of
    // permission, leave that open, so the file stays.
    if (errno != ECONNREFUSED) return fail(Step::Probe, errno, path);

    // Nothing listens: remove the file, unless another server has just replaced it.
    struct stat now{};
    if (::lstat(path.c_str(), &now) != 0) return base::Ok{};
    if (!same_file(now, {st.st_dev, st.st_ino})) return fail(Step::Changed, EADDRINUSE, path);
    // ENOENT means another process removed the file first, which is the result wanted here.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(Step::RemoveStale, errno, path);
    return base::Ok{};
}

SocketResult<Listener> bind_listener(const fs::path& path) {
    static std::atomic<unsigned> counter{0};
    // A path that cannot be bound fails here, before anything is made.
    if (auto checked = address_of(path); !checked) return base::Err(checked.error());
    const std::string name = path.filename().native();
    // These names stand for a folder, so no socket file can take them.
    if (name.empty() || name == "." || name == "..") return fail(Step::Bind, EISDIR, path);

    // The folder is held open and the temporary name bound through /proc/self/fd: the address
    // stays short whatever the folder's path, and the folder cannot be swapped meanwhile.
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    // O_PATH is enough to reach names inside the folder and needs no read permission on it.
    base::Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return fail(Step::Bind, errno, path);
    // The counter keeps calls within one process apart: in process 4321 the first two names are
    // ".ks4321.0" and ".ks4321.1". A leftover of the same name is unlinked before the bind.
    const std::string temp = fmt::format(".ks{}.{}", ::getpid(), counter++);
    auto temp_addr = address_of(fmt::format("/proc/self/fd/{}/{}", dir.get(), temp));
    if (!temp_addr) return base::Err(temp_addr.error());

    base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) return fail(Step::CreateSocket, errno, path);
    ::unlinkat(dir.get(), temp.c_str(), 0);
    if (::bind(fd.get(), as_sockaddr(*temp_addr), sizeof(*temp_addr)) != 0) return fail(Step::Bind, errno, path);

    // Until listen() nobody can connect, so the moment between bind and chmod exposes nothing.
    auto undo = [&](Step step) {
        // Saved first, because unlinkat may overwrite errno.
        const int error = errno;
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return fail(step, error, path);
    };
    // Connecting needs write permission on the socket file, which this mode leaves to the owner
    // alone.
    if (::fchmodat(dir.get(), temp.c_str(), 0700, 0) != 0) return undo(Step::Chmod);
    // The kernel lowers the queue length to the largest it allows.
    if (::listen(fd.get(), std::numeric_limits<int>::max()) != 0) return undo(Step::Listen);
    // The final name appears only once the socket listens, so a probe by clear_stale_socket does
    // not take a starting server for a stale file. If the name is taken, the call fails and the
    // temporary file is removed. After a failed link, errno is that of linkat.
    if (::renameat2(dir.get(), temp.c_str(), dir.get(), name.c_str(), RENAME_NOREPLACE) != 0) {
        // Some file systems lack the no-replace rename; a hard link never replaces either.
        if ((errno != EINVAL && errno != ENOSYS) || ::linkat(dir.get(), temp.c_str(), dir.get(), name.c_str(), 0) != 0)
            return undo(Step::Bind);
        ::unlinkat(dir.get(), temp.c_str(), 0);
    }

    Listener out;
    struct stat st{};
    // Rename and hard link both keep the inode, so this is the socket bound above. If the lookup
    // fails, `file` keeps its initial value and the listener is still returned.
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) out.file = {st.st_dev, st.st_ino};
    // Ownership of the descriptor passes to the caller with the Listener.
    out.fd = fd.release();
    return out;
}

// Leaves the file alone when another server has since put its own socket at this path. Failures
// are not reported.
void remove_if_same(const fs::path& path, FileId id) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && same_file(st, id)) ::unlink(path.c_str());
}

}  // namespace kessa::ipc
