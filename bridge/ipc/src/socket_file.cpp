/*
 * Manages the file behind a listening Unix socket, from the folder it lies in to its removal. The
 * steps build on each other: the folder is created and checked, a dead socket is cleared from the
 * path, and the listener is bound and moved into place. Binding also yields the device and inode
 * of the new file, which the removal compares later. Failures are thrown as IpcError, with the
 * system's reason where errno gives one.
 */
#include "socket_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "kessa/base/fd.hpp"
#include "kessa/ipc/server.hpp"

namespace kessa::ipc::detail {
namespace fs = std::filesystem;

namespace {

std::string reason(int error) { return std::strerror(error); }

[[noreturn]] void fail(std::string text) { throw IpcError(std::move(text)); }

// The buffer starts zeroed and the length test keeps one byte free, so the copied path stays
// terminated. On Linux sun_path has 108 bytes: a path of 107 passes and one of 108 is refused. A
// zero byte inside would cut the path short for the system calls.
sockaddr_un address_of(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    if (text.find('\0') != std::string::npos) fail(fmt::format("socket path {} holds a zero byte", text));
    if (text.size() >= sizeof(addr.sun_path))
        fail(fmt::format("socket path {} is longer than {} bytes", text, sizeof(addr.sun_path) - 1));
    std::memcpy(addr.sun_path, text.data(), text.size());
    return addr;
}

const sockaddr* as_sockaddr(const sockaddr_un& addr) { return reinterpret_cast<const sockaddr*>(&addr); }

// An inode number is unique only within its file system, so the device has to match as well.
bool same_file(const struct stat& st, FileId id) { return st.st_dev == id.dev && st.st_ino == id.ino; }

}  // namespace

void prepare_private_folder(const fs::path& dir) {
    // A bare file name has an empty parent, which stands for the current folder.
    const fs::path folder = dir.empty() ? fs::path(".") : dir;
    fs::path prefix;
    for (const auto& part : folder) {
        prefix /= part;
        // Goes from the outermost folder inwards: "a/b" makes "a", then "a/b". EEXIST is accepted
        // for whatever has the name, which is why the last folder is inspected afterwards.
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            fail(fmt::format("Failed to create runtime dir: {}: {}", prefix.native(), reason(errno)));
    }
    struct stat st{};
    // lstat looks at the link itself; stat would follow it, and the symbolic link test could not
    // match.
    if (::lstat(folder.c_str(), &st) != 0)
        fail(fmt::format("Failed to create runtime dir: {}: {}", folder.native(), reason(errno)));
    if (S_ISLNK(st.st_mode)) fail(fmt::format("socket folder {} is a symbolic link", folder.native()));
    if (!S_ISDIR(st.st_mode)) fail(fmt::format("socket folder {} is not a folder", folder.native()));
    if (st.st_uid != ::geteuid())
        fail(fmt::format("socket folder {} belongs to user {}, not to this user", folder.native(), st.st_uid));
    // Whoever may write to the folder may swap the socket for one of their own.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        fail(fmt::format("socket folder {} may be written by other users (mode {:o})", folder.native(),
                         st.st_mode & 07777));
}

void clear_stale_socket(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        fail(fmt::format("cannot inspect {}: {}", path.native(), reason(errno)));
    }
    if (!S_ISSOCK(st.st_mode)) fail(fmt::format("{} exists and is not a socket; it was left in place", path.native()));

    const sockaddr_un addr = address_of(path);
    base::Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (probe.get() < 0) fail(fmt::format("cannot probe {}: {}", path.native(), reason(errno)));
    // A connection that succeeds, or a full queue (EAGAIN), shows that a process is listening.
    if (::connect(probe.get(), as_sockaddr(addr), sizeof(addr)) == 0 || errno == EAGAIN || errno == EINPROGRESS)
        fail(fmt::format("a server is already listening on {}", path.native()));
    // The file went away since the lstat, so nothing is left to clear.
    if (errno == ENOENT) return;
    // ECONNREFUSED is what a socket file gives when no process listens behind it; another error
    // proves nothing, so the file stays.
    if (errno != ECONNREFUSED) fail(fmt::format("cannot probe {}: {}", path.native(), reason(errno)));

    // Nothing listens: remove the file, unless another server has just replaced it.
    struct stat now{};
    if (::lstat(path.c_str(), &now) != 0) return;
    if (!same_file(now, {st.st_dev, st.st_ino})) fail(fmt::format("{} changed while it was probed", path.native()));
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        fail(fmt::format("cannot remove stale socket {}: {}", path.native(), reason(errno)));
}

int bind_listener(const fs::path& path, FileId& bound) {
    static std::atomic<unsigned> counter{0};
    // The process id and the counter keep names apart between processes and within one: process
    // 4210 starts with ".ks4210.0", then ".ks4210.1". The name lies in the same folder because a
    // rename cannot cross file systems.
    const fs::path temp = path.parent_path() / fmt::format(".ks{}.{}", ::getpid(), counter++);
    address_of(path);  // a path that cannot be bound fails here, before anything is made
    const sockaddr_un temp_addr = address_of(temp);

    base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) fail(fmt::format("cannot create a socket: {}", reason(errno)));
    ::unlink(temp.c_str());
    if (::bind(fd.get(), as_sockaddr(temp_addr), sizeof(temp_addr)) != 0)
        fail(fmt::format("cannot bind {}: {}", path.native(), reason(errno)));

    // Until listen() nobody can connect, so the moment between bind and chmod exposes nothing.
    auto undo = [&](std::string text) {
        ::unlink(temp.c_str());
        fail(std::move(text));
    };
    if (::chmod(temp.c_str(), 0700) != 0) undo(fmt::format("cannot set the mode of {}: {}", path.native(), reason(errno)));
    // The kernel lowers the queue length to the largest it allows.
    if (::listen(fd.get(), std::numeric_limits<int>::max()) != 0)
        undo(fmt::format("cannot listen on {}: {}", path.native(), reason(errno)));
    // A file that has appeared at the path since it was cleared makes this fail with EEXIST, and
    // the temporary name is then removed.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        // Some file systems lack the no-replace rename; a hard link never replaces either.
        if ((errno != EINVAL && errno != ENOSYS) || ::link(temp.c_str(), path.c_str()) != 0)
            undo(fmt::format("cannot bind {}: {}", path.native(), reason(errno)));
        ::unlink(temp.c_str());
    }

    struct stat st{};
    // When the lstat fails, `bound` keeps the value the caller gave it.
    if (::lstat(path.c_str(), &st) == 0) bound = {st.st_dev, st.st_ino};
    // Until here a throw closes the descriptor through `fd`; from now on the caller has to.
    return fd.release();
}

void remove_if_same(const fs::path& path, FileId id) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && same_file(st, id)) ::unlink(path.c_str());
}

}  // namespace kessa::ipc::detail
