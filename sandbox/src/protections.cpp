/*
 * Finds out whether this system can make the namespaces and mounts a container needs, and puts
 * what is lacking into words. probe_container tries the real calls in a forked child, which
 * reports back through a pipe, while namespaces_switched_off just reads kernel settings and makes
 * no process. Either one yields a ContainerRefusal, whose kind picks the sentence in refusal_text.
 * missing_protections takes a finished probe and the Landlock ABI, and returns the lines to show.
 */
#include "kessa/sandbox/protections.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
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
    // Version 3 splits each capability set over two 32-bit words, so the kernel fills two
    // elements. CAP_SYS_ADMIN is 21: word 0, bit 21.
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return data[CAP_SYS_ADMIN / 32].effective & (1u << (CAP_SYS_ADMIN % 32));
}

}  // namespace

namespace {

// In the child of the probe, inside its new namespaces: the calls the container is made with.
std::optional<std::string> mount_interface_refused() {
    const int context = ::fsopen("tmpfs", FSOPEN_CLOEXEC);
    if (context < 0) return fmt::format("fsopen: {}", std::strerror(errno));
    ::close(context);
    // A detached copy of the whole tree, attached nowhere: turning it read-only below changes no
    // mount in use.
    const int tree = ::open_tree(AT_FDCWD, "/", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE);
    if (tree < 0) return fmt::format("open_tree: {}", std::strerror(errno));
    mount_attr attr{};
    attr.attr_set = MOUNT_ATTR_RDONLY;
    const int set = ::mount_setattr(tree, "", AT_EMPTY_PATH, &attr, sizeof attr);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(tree);
    if (set != 0) return fmt::format("mount_setattr: {}", std::strerror(error));
    return std::nullopt;
}

}  // namespace

ContainerProbe probe_container() {
    using What = ContainerRefusal::What;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return base::Err(ContainerRefusal{What::Namespaces, fmt::format("cannot probe: {}", std::strerror(errno))});
    base::Fd reader(fds[0]), writer(fds[1]);
    // A child, because unshare changes the process that calls it: the caller keeps its own
    // namespaces.
    const pid_t child = ::fork();
    if (child < 0) return base::Err(ContainerRefusal{What::Namespaces, fmt::format("cannot probe: {}", std::strerror(errno))});
    if (child == 0) {
        // Root that may mount needs no user namespace; anyone else does.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID) != 0 &&
            !(holds_sys_admin() && ::unshare(CLONE_NEWNS | CLONE_NEWPID) == 0)) {
            // The first letter tells the parent which step failed, N for namespaces and M for the
            // mount calls: "NOperation not permitted" is cut back to the text after the N.
            const std::string reason = fmt::format("N{}", std::strerror(errno));
            (void)!::write(writer.get(), reason.data(), reason.size());
            ::_exit(1);
        }
        if (const auto refused = mount_interface_refused()) {
            const std::string reason = "M" + *refused;
            (void)!::write(writer.get(), reason.data(), reason.size());
            ::_exit(1);
        }
        ::_exit(0);
    }
    // The parent's own write end has to go first: read returns 0 only once no write end is open,
    // so the loop below would never end.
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
    // A child that died without a word, by a signal for instance, ends here. This must stay ahead
    // of the lines below, as substr(1) throws on an empty string.
    if (reason.empty()) return base::Err(ContainerRefusal{What::Namespaces, "the probe failed"});
    if (reason[0] == 'M') return base::Err(ContainerRefusal{What::MountInterface, reason.substr(1)});
    return base::Err(ContainerRefusal{What::Namespaces, "user namespaces are not available: " + reason.substr(1)});
}

std::optional<ContainerRefusal> namespaces_switched_off() {
    // Root that may mount makes its namespaces without a user namespace, so these settings do not
    // bind it.
    if (::geteuid() == 0 && holds_sys_admin()) return std::nullopt;
    // A setting that is absent or unreadable gives -1, not 0, and so does not count as switched
    // off.
    auto number = [](const char* file) {
        char buf[32] = {};
        const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1L;
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        return n > 0 ? std::strtol(buf, nullptr, 10) : -1L;
    };
    if (number("/proc/sys/user/max_user_namespaces") == 0 || number("/proc/sys/kernel/unprivileged_userns_clone") == 0)
        return ContainerRefusal{ContainerRefusal::What::Namespaces,
                                "user namespaces are not available: switched off in this system's settings"};
    return std::nullopt;
}

std::string refusal_text(const ContainerRefusal& refusal) {
    if (refusal.what == ContainerRefusal::What::MountInterface)
        return "the kernel's mount interface is refused (" + refusal.reason +
               "; the container is made with Linux 5.12's fsopen, open_tree and mount_setattr)";
    return "no private namespaces (" + refusal.reason + ")";
}

std::vector<std::string> missing_protections(const ContainerProbe& container, int landlock_abi) {
    std::vector<std::string> out;
    if (!container) {
        out.push_back("nothing can be confined: " + refusal_text(container.error()) +
                      ", so sandboxed shells and tasks do not start");
        return out;
    }
    // An ABI equal to kLandlockScopes is enough and adds no line.
    if (landlock_abi < kLandlockScopes)
        out.push_back(fmt::format("abstract sockets outside the sandbox (the X server's, some D-Bus buses') stay "
                                  "reachable while the network is allowed: needs Linux 6.12 (Landlock ABI {}, this "
                                  "kernel has {})",
                                  kLandlockScopes, landlock_abi));
    return out;
}

}  // namespace kessa::sandbox
