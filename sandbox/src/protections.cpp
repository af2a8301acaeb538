#include "kessa/sandbox/protections.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kessa/base/fd.hpp"
#include "kessa/sandbox/landlock.hpp"

namespace kessa::sandbox {

namespace {

bool holds_sys_admin() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return data[CAP_SYS_ADMIN / 32].effective & (1u << (CAP_SYS_ADMIN % 32));
}

}  // namespace

base::Result<void, std::string> probe_namespaces() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return base::Err(fmt::format("cannot probe: {}", std::strerror(errno)));
    base::Fd reader(fds[0]), writer(fds[1]);
    const pid_t child = ::fork();
    if (child < 0) return base::Err(fmt::format("cannot probe: {}", std::strerror(errno)));
    if (child == 0) {
        // Root that may mount needs no user namespace; anyone else does.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID) == 0 ||
            (holds_sys_admin() && ::unshare(CLONE_NEWNS | CLONE_NEWPID) == 0))
            ::_exit(0);
        const std::string reason = fmt::format("user namespaces are not available: {}", std::strerror(errno));
        (void)!::write(writer.get(), reason.data(), reason.size());
        ::_exit(1);
    }
    writer = base::Fd();
    std::string reason;
    char buf[256];
    for (ssize_t n; (n = ::read(reader.get(), buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        reason.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return base::Ok{};
    return base::Err(reason.empty() ? std::string("the probe failed") : reason);
}

std::optional<std::string> namespaces_switched_off() {
    if (::geteuid() == 0 && holds_sys_admin()) return std::nullopt;
    auto number = [](const char* file) {
        char buf[32] = {};
        const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1L;
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        return n > 0 ? std::strtol(buf, nullptr, 10) : -1L;
    };
    if (number("/proc/sys/user/max_user_namespaces") == 0 || number("/proc/sys/kernel/unprivileged_userns_clone") == 0)
        return std::string("user namespaces are not available: switched off in this system's settings");
    return std::nullopt;
}

std::vector<std::string> missing_protections(const base::Result<void, std::string>& namespaces, int landlock_abi) {
    std::vector<std::string> out;
    if (!namespaces) {
        out.push_back("nothing can be confined: no private namespaces (" + namespaces.error() +
                      "), so sandboxed shells and tasks do not start");
        return out;
    }
    if (landlock_abi < kLandlockScopes)
        out.push_back(fmt::format("abstract sockets outside the sandbox (the X server's, some D-Bus buses') stay "
                                  "reachable while the network is allowed: needs Linux 6.12 (Landlock ABI {}, this "
                                  "kernel has {})",
                                  kLandlockScopes, landlock_abi));
    return out;
}

}  // namespace kessa::sandbox
