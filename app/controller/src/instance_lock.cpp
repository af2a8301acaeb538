/*
 * Lets one process at a time hold a lock file, through an advisory flock on an open descriptor.
 * The file's mere existence means nothing, so one left behind by a crash does not block the next
 * start. acquire() locks the file and writes its pid there, and an attempt that finds the lock
 * taken reads that pid into holder_. The lock lasts as long as fd_ stays open, until release() or
 * the destructor.
 */
#include "kessa/app/controller/instance_lock.hpp"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kessa/app/controller/log_line.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/ipc/socket_file.hpp"

namespace kessa::app::controller {
namespace {

std::optional<pid_t> readPid(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return std::nullopt;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    // "4711\n" gives 4711; "12x", "-5" and text without digits give nothing.
    if (end == text || (*end != '\n' && *end != '\0') || pid <= 0) return std::nullopt;
    return static_cast<pid_t>(pid);
}

}  // namespace

InstanceLock::InstanceLock(std::filesystem::path path) : path_(std::move(path)) {}

InstanceLock::~InstanceLock() { release(); }

std::filesystem::path InstanceLock::defaultPath() {
    return base::paths::app_support_dir() / "kessa" / "run" / "kessa.lock";
}

InstanceLock::Outcome InstanceLock::acquire() {
    if (held()) return Outcome::acquired;
    if (!ipc::prepare_private_folder(path_.parent_path()).ok()) {
        logWarning("cannot prepare the folder of " + path_.string() + "; running without the instance lock");
        return Outcome::unavailable;
    }
    // A holder that is quitting unlinks the file while it still holds the lock; whoever locked
    // that old file must open the new one, so the lock counts only on the file at the path.
    for (int attempt = 0; attempt < 10; ++attempt) {
        // No O_TRUNC: the open comes before the lock, and truncating here would erase the pid of a
        // current holder. O_CLOEXEC keeps an exec'd child from inheriting the descriptor and with
        // it the lock.
        base::Fd fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.valid()) {
            logWarning("cannot open " + path_.string() + " (errno " + std::to_string(errno) +
                    "); running without the instance lock");
            return Outcome::unavailable;
        }
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) return Outcome::unavailable;
            // Empty if the holder has locked the file but not yet written its pid.
            holder_ = readPid(fd.get());
            return Outcome::heldByOther;
        }
        struct stat opened {}, named {};
        if (::fstat(fd.get(), &opened) != 0) return Outcome::unavailable;
        if (::lstat(path_.c_str(), &named) != 0 || named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)
            continue;
        const std::string pid = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
            logWarning("cannot write the pid into " + path_.string());
        fd_ = std::move(fd);
        return Outcome::acquired;
    }
    return Outcome::unavailable;
}

// Unlinking must come before closing: the other way round, a process that locked the file in
// between would lose its name, and a third could create and lock a new one beside it.
void InstanceLock::release() {
    if (!held()) return;
    ::unlink(path_.c_str());
    fd_.reset();  // closing the descriptor lets the lock go
}

}  // namespace kessa::app::controller
