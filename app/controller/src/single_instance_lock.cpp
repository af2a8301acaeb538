/*
 * Lets one process hold an exclusive flock on a file beside the default socket, so that a later
 * one learns that it is not alone. The lock decides, not the file's existence: the kernel drops it
 * when the holder exits, so a file left behind blocks nobody. The pid inside only serves the
 * message.
 */
#include "kessa/app/controller/single_instance_lock.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kessa/app/controller/log_line.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/paths.hpp"

namespace kessa::app::controller {

namespace {

// The decimal pid at the start of the lock file; 0 when it holds none.
long pidIn(int fd) {
    // One byte is kept back from the read, so the text stays zero-terminated for strtol.
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && pid > 0 ? pid : 0;
}

}  // namespace

std::string LockHolder::message() const {
    return pid > 0 ? fmt::format("another kessa is running (pid {})", pid) : "another kessa is running";
}

std::filesystem::path SingleInstanceLock::defaultPath() {
    return base::paths::default_socket_path().parent_path() / "kessa.lock";
}

base::Result<SingleInstanceLock, LockHolder> SingleInstanceLock::acquire(const std::filesystem::path& file) {
    base::create_private_folders(file.parent_path());
    // Never through a link planted at the name, and never handed to a child.
    base::Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Failing to open the file does not stop the start: the caller gets a lock object with an
    // empty descriptor.
    if (fd.get() < 0) {
        logLine(fmt::format("cannot open the instance lock {}: {}; running without it", file.string(),
                            std::strerror(errno)));
        return SingleInstanceLock(base::Fd());
    }
    // LOCK_NB makes this fail at once instead of waiting for the holder. The pid is 0 if the
    // holder has not written it yet, and the message then leaves it out.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return base::Err(LockHolder{pidIn(fd.get())});
    const std::string pid = fmt::format("{}\n", ::getpid());
    if (::ftruncate(fd.get(), 0) != 0 || ::pwrite(fd.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        logLine(fmt::format("cannot write this process's id into {}: {}", file.string(), std::strerror(errno)));
    return SingleInstanceLock(std::move(fd));
}

}  // namespace kessa::app::controller
