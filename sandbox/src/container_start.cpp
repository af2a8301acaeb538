// The container itself, made with the kernel's mount interface: every mount is a clone of a host
// tree or a new file system, given its flags while still detached and then attached at a target
// found inside the new root, so that no link a confined process left on the way can lead a mount
// outside it.
#include "kessa/sandbox/container_start.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kessa/base/path_within.hpp"
#include "kessa/sandbox/landlock.hpp"
#include "kessa/sandbox/launcher_exit.hpp"
#include "kessa/sandbox/protections.hpp"
#include "passed_descriptors.hpp"
#include "walker.hpp"

namespace kessa::sandbox {
namespace fs = std::filesystem;

namespace {

// `what` failed, for the reason in `error` (none: `what` says it all).
[[noreturn]] void die(const std::string& what, int error = errno, int status = kCannotRun) {
    fail(error ? what + ": " + std::strerror(error) : what, status);
}

void write_file(const char* path, std::string_view text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        die(fmt::format("cannot write {}", path));
    ::close(fd);
}

// The status a waiting parent passes on: the command's own, or 128 and the signal that ended it.
int status_of(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// The signals a terminal, a window or a job control sends, passed on from the launcher to the
// container's first process and from it to the command: everything a program may catch but the
// ones that report its own faults, and SIGCHLD, which tells of ended children.
sigset_t forwarded_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s = 1; s < 32; ++s)  // the real-time ones are no terminal's
        if (s != SIGKILL && s != SIGSTOP && s != SIGCHLD && s != SIGSEGV && s != SIGBUS && s != SIGFPE && s != SIGILL &&
            s != SIGTRAP && s != SIGSYS)
            sigaddset(&set, s);
    return set;
}

// A key's signal (Ctrl+C, Ctrl+\, Ctrl+Z) or a resize, sent by the terminal to its whole foreground
// group: a command in that group has it already, and one outside it is not meant to.
bool from_the_terminal(int signal, const siginfo_t& info) {
    return info.si_code == SI_KERNEL && (signal == SIGINT || signal == SIGQUIT || signal == SIGTSTP || signal == SIGWINCH);
}

// Waits for `child`, passing every forwarded signal on to it, and gives its status. The signals
// are blocked since before `child` was made, so none is lost in between.
int wait_for(pid_t child) {
    sigset_t waited = forwarded_signals();
    for (int s : {SIGCHLD, SIGRTMIN}) sigaddset(&waited, s);  // SIGRTMIN: the launcher's parent is gone
    for (;;) {
        for (;;) {
            int st = 0;
            const pid_t ended = ::waitpid(child, &st, WNOHANG);
            if (ended == child) return status_of(st);
            if (ended < 0 && errno == EINTR) continue;
            if (ended < 0) die("lost the container's process");
            break;
        }
        siginfo_t info{};
        const int signal = ::sigwaitinfo(&waited, &info);
        if (signal == SIGRTMIN) ::kill(child, SIGKILL);
        else if (signal > 0 && signal != SIGCHLD && !from_the_terminal(signal, info)) ::kill(child, signal);
    }
}

// No capability in any set, and none an exec could bring back (root's included).
void drop_capabilities(bool bounding_set) {
    if (bounding_set) {
        for (int cap = 0; cap <= 63; ++cap)
            if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
                if (errno == EINVAL) break;  // past the last capability this kernel knows
                die("cannot drop the capabilities");
            }
        (void)::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    }
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capset, &header, data) != 0) die("cannot drop the capabilities");
}

void load_filter(const std::string& filter) {
    sock_fprog program{static_cast<unsigned short>(filter.size() / sizeof(sock_filter)),
                       reinterpret_cast<sock_filter*>(const_cast<char*>(filter.data()))};
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) != 0) die("cannot install the system-call filter");
}

// --- the new root -------------------------------------------------------------------------------

// The mount flags every clone of a host tree gets: no set-user-id, no devices but where asked.
unsigned bind_attributes(bool read_only, bool devices) {
    return MOUNT_ATTR_NOSUID | (devices ? 0u : MOUNT_ATTR_NODEV) | (read_only ? MOUNT_ATTR_RDONLY : 0u);
}

// The first mount of the host's strictly beneath `folder` (as the host names it), from the
// container's own list while the host's tree is at /oldroot; empty where there is none. Mounts the
// container's users did not make are locked to it: an overlay may not show a folder without them.
std::string mount_beneath(const fs::path& folder) {
    const base::Fd list(::open("/oldroot/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    const std::string text = list.valid() ? read_head(list.get(), std::size_t(64) << 20) : std::string();
    const std::string prefix = "/oldroot" + folder.string() + "/";
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // The fifth field is the mount point, with blanks and backslashes written as octal escapes.
        std::size_t field = at;
        for (int i = 0; i < 4 && field != std::string::npos; ++i) field = text.find(' ', field + 1);
        if (field == std::string::npos || field >= end) continue;
        const std::size_t stop = std::min(text.find(' ', field + 1), end);
        std::string point;
        for (std::size_t i = field + 1; i < stop; ++i) {
            auto octal = [&](std::size_t k) { return text[k] >= '0' && text[k] <= '7'; };
            if (text[i] == '\\' && i + 3 < stop && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
                point += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
                i += 3;
            } else {
                point += text[i];
            }
        }
        if (point.starts_with(prefix)) return point.substr(std::string_view("/oldroot").size());
    }
    return {};
}

class NewRoot {
public:
    // An empty tmpfs as the container's root, on another that holds the host's tree beside it (at
    // /oldroot, where the sources are taken from) until the container enters its root.
    explicit NewRoot(bool own_users) : own_users_(own_users) {
        const int base = new_fs("tmpfs", {{"mode", "0755"}}, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV, "/");
        if (::move_mount(base, "", AT_FDCWD, "/tmp", MOVE_MOUNT_F_EMPTY_PATH) != 0 || ::mkdirat(base, "oldroot", 0755) != 0 ||
            ::mkdirat(base, "newroot", 0755) != 0 || ::fchdir(base) != 0 || ::syscall(SYS_pivot_root, ".", "oldroot") != 0 ||
            ::chdir("/") != 0)
            die("cannot set the container's root up");
        ::close(base);
        host_ = ::open("/oldroot", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (host_ < 0) die("cannot set the container's root up");
        root_ = new_fs("tmpfs", {{"mode", "0755"}}, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV, "/");
        if (::move_mount(root_, "", AT_FDCWD, "/newroot", MOVE_MOUNT_F_EMPTY_PATH) != 0) die("cannot attach the container's root");
    }

    void apply(const MountOp& op) {
        using Kind = MountOp::Kind;
        switch (op.kind) {
        case Kind::Bind:
        case Kind::ReadOnlyBind: bind(op.source, op.target, op.kind == Kind::ReadOnlyBind, false); break;
        case Kind::Tmpfs: {
            const int fs = new_fs("tmpfs", {{"mode", fmt::format("{:o}", op.mode ? op.mode : 0755u)}},
                                  MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV, op.target);
            attach(fs, ensure(op.target, true, 0755), op.target);
            break;
        }
        case Kind::Dir: {
            ::close(ensure(op.target, true, op.mode ? op.mode : 0755));
            break;
        }
        case Kind::Symlink: symlink(op.source, op.target); break;
        case Kind::Overlay: overlay(op); break;
        case Kind::Dev: dev(op.target); break;
        case Kind::Proc: proc(op.target); break;
        case Kind::RemountReadOnly: {
            const int at = resolve(op.target);
            if (at < 0) die(fmt::format("cannot find {} to make it read-only", op.target.string()));
            set_attributes(at, MOUNT_ATTR_RDONLY, op.target);
            ::close(at);
            break;
        }
        }
    }

    // The new root becomes "/", the host's tree goes (kept from sending its unmounting out).
    void enter() {
        if (::mount(nullptr, "/oldroot", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 || ::umount2("/oldroot", MNT_DETACH) != 0 ||
            ::fchdir(root_) != 0 || ::syscall(SYS_pivot_root, ".", ".") != 0 || ::umount2(".", MNT_DETACH) != 0 ||
            ::chdir("/") != 0)
            die("cannot enter the container's root");
        ::close(root_);
        ::close(host_);
    }

private:
    // `path` (absolute) opened beneath `top` without following any link: the plan names every
    // place by its real path, so a link met on the way was put there since, by whoever may write
    // there (a confined process among them), and is never followed.
    static int open_beneath(int top, const fs::path& path) {
        const fs::path relative = path.relative_path();
        const char* rel = relative.empty() ? "." : relative.c_str();
        open_how how{};
        how.flags = O_PATH | O_CLOEXEC | O_NOFOLLOW;
        how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        return static_cast<int>(::syscall(SYS_openat2, top, rel, &how, sizeof how));
    }

    // What a failed lookup of `path` says.
    static std::string not_found(std::string_view what, const fs::path& path) {
        if (errno == ELOOP)
            return fmt::format("cannot {} {}: a link lies on its way (made since the plan, and not followed)", what,
                               path.string());
        return fmt::format("cannot {} {}: {}", what, path.string(), std::strerror(errno));
    }

    // `target` (absolute, as seen inside), found inside the new root.
    int resolve(const fs::path& target) const { return open_beneath(root_, target); }

    // `target` made where missing (a folder or an empty file; the folders above it 0755), opened.
    int ensure(const fs::path& target, bool folder, unsigned mode) {
        if (const int fd = resolve(target); fd >= 0) return fd;
        if (errno != ENOENT || target == target.root_path()) die(not_found("find the mount point", target), 0);
        const int parent = ensure(target.parent_path(), true, 0755);
        const std::string name = target.filename().string();
        auto make = [&](int at) {
            return folder ? ::mkdirat(at, name.c_str(), mode)
                          : ::openat(at, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0444);
        };
        int made = make(parent);
        // In a folder laid read-only where the kernel refused to keep its writes apart, the mount
        // point is made in the real folder, which that folder shows: else nothing could start there.
        for (const auto& [shown, real] : read_only_instead_) {
            if (made >= 0 || errno != EROFS || !base::lies_within(target, shown)) continue;
            const base::Fd at(open_beneath(host_, real / target.parent_path().lexically_relative(shown)));
            made = at.valid() ? make(at.get()) : -1;
        }
        if (made < 0 && errno != EEXIST) die(fmt::format("cannot make the mount point {}", target.string()));
        if (!folder && made >= 0) ::close(made);
        ::close(parent);
        const int fd = resolve(target);
        if (fd < 0) die(not_found("find the mount point", target), 0);
        return fd;
    }

    // A file system of `type` could not be made for `target`: said in the words --check uses when
    // the mount interface itself is refused.
    [[noreturn]] static void cannot_make(const char* type, const fs::path& target) {
        if (errno == ENOSYS || errno == EPERM)
            die("nothing can be confined: " +
                    refusal_text({ContainerRefusal::What::MountInterface, fmt::format("fsopen: {}", std::strerror(errno))}),
                0);
        die(fmt::format("cannot make a {} for {}", type, target.string()));
    }

    static int new_fs(const char* type, std::initializer_list<std::pair<const char*, std::string>> options, unsigned attributes,
                      const fs::path& target) {
        const int context = ::fsopen(type, FSOPEN_CLOEXEC);
        if (context < 0) cannot_make(type, target);
        for (const auto& [key, value] : options) {
            const int done = value.empty() ? ::fsconfig(context, FSCONFIG_SET_FLAG, key, nullptr, 0)
                                           : ::fsconfig(context, FSCONFIG_SET_STRING, key, value.c_str(), 0);
            if (done != 0) die(fmt::format("cannot make a {} for {}", type, target.string()));
        }
        if (::fsconfig(context, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0) die(fmt::format("cannot make a {} for {}", type, target.string()));
        const int mount = ::fsmount(context, FSMOUNT_CLOEXEC, attributes);
        if (mount < 0) die(fmt::format("cannot make a {} for {}", type, target.string()));
        ::close(context);
        return mount;
    }

    static void set_attributes(int mount, unsigned attributes, const fs::path& target) {
        mount_attr attr{};
        attr.attr_set = attributes;
        if (::mount_setattr(mount, "", AT_EMPTY_PATH | AT_RECURSIVE, &attr, sizeof attr) != 0)
            die(fmt::format("cannot set the flags of {}", target.string()));
    }

    static void attach(int mount, int at, const fs::path& target) {
        if (::move_mount(mount, "", at, "", MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) != 0)
            die(fmt::format("cannot mount {}", target.string()));
        ::close(mount);
        ::close(at);
    }

    // The tree at `source` (a real path of this host) at `target`, with its mounts.
    void bind(const fs::path& source, const fs::path& target, bool read_only, bool devices) {
        const int found = open_beneath(host_, source);
        if (found < 0) die(not_found("bind", source), 0);
        // Mostly the mount point shows already (the real path, through the mount above it): only
        // one to be made asks what the source is.
        int at = resolve(target);
        if (at < 0) {
            struct stat st{};
            if (::fstat(found, &st) != 0) die(fmt::format("cannot bind {}", source.string()));
            at = ensure(target, S_ISDIR(st.st_mode), 0755);
        }
        const int tree = ::open_tree(found, "", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE | AT_EMPTY_PATH);
        if (tree < 0) die(fmt::format("cannot bind {}", source.string()));
        ::close(found);
        set_attributes(tree, bind_attributes(read_only, devices), target);
        attach(tree, at, target);
    }

    void symlink(const fs::path& text, const fs::path& target) {
        const int parent = ensure(target.parent_path(), true, 0755);
        const std::string name = target.filename().string();
        if (::symlinkat(text.c_str(), parent, name.c_str()) != 0) {
            const int error = errno;
            char buf[4096];
            const ssize_t n = ::readlinkat(parent, name.c_str(), buf, sizeof buf);
            if (error != EEXIST || n < 0 || std::string_view(buf, static_cast<std::size_t>(n)) != text.native())
                die(fmt::format("cannot make the link {}", target.string()), error);
        }
        ::close(parent);
    }

    // The devices a program expects and nothing else: each one the host's node, a pseudo-terminal
    // instance of the container's own, and the terminal it was started on as the console.
    void dev(const fs::path& target) {
        attach(new_fs("tmpfs", {{"mode", "0755"}}, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV, target), ensure(target, true, 0755),
               target);
        for (const char* node : {"null", "zero", "full", "random", "urandom", "tty"})
            bind(fs::path("/dev") / node, target / node, false, true);
        for (const auto& [name, text] : {std::pair<const char*, const char*>{"stdin", "/proc/self/fd/0"},
                                         {"stdout", "/proc/self/fd/1"},
                                         {"stderr", "/proc/self/fd/2"},
                                         {"fd", "/proc/self/fd"},
                                         {"core", "/proc/kcore"},
                                         {"ptmx", "pts/ptmx"}})
            symlink(text, target / name);
        ::close(ensure(target / "shm", true, 01777));
        attach(new_fs("devpts", {{"newinstance", ""}, {"ptmxmode", "0666"}, {"mode", "620"}}, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NOEXEC,
                      target / "pts"),
               ensure(target / "pts", true, 0755), target / "pts");
        char tty[256];
        if (::ttyname_r(STDOUT_FILENO, tty, sizeof tty) == 0 && std::string_view(tty).starts_with("/dev/"))
            bind(tty, target / "console", false, true);
    }

    // The pid namespace's own /proc; the parts that change the kernel read-only where writable.
    void proc(const fs::path& target) {
        attach(new_fs("proc", {}, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC, target), ensure(target, true, 0755),
               target);
        const int at = resolve(target);
        if (at < 0) die(fmt::format("cannot find {}", target.string()));
        for (const char* part : {"sys", "sysrq-trigger", "irq", "bus"}) {
            if (::faccessat(at, part, W_OK, 0) != 0) {
                if (errno == EACCES || errno == EROFS || errno == ENOENT) continue;
                die(fmt::format("cannot check {}/{}", target.string(), part));
            }
            const int tree = ::open_tree(at, part, OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE);
            if (tree < 0) die(fmt::format("cannot cover {}/{}", target.string(), part));
            set_attributes(tree, MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC, target / part);
            attach(tree, resolve(target / part), target / part);
        }
        ::close(at);
    }

    // `op.source` shown at its target with every write landing in `op.upper`. Each folder is found
    // without following a link and handed to the kernel by its descriptor (a path through the
    // host's /proc), so that nothing renamed since the plan is taken in its place. Where the kernel
    // refuses an overlay the folder is laid read-only instead, and the pane is told.
    void overlay(const MountOp& op) {
        std::vector<int> folders;
        for (const fs::path* path : {&op.source, &op.upper, &op.work}) {
            folders.push_back(open_beneath(host_, *path));
            if (folders.back() < 0) die(not_found("keep apart", *path), 0);
        }
        const int context = ::fsopen("overlay", FSOPEN_CLOEXEC);
        bool made = context >= 0;
        int i = 0;
        for (const char* key : {"lowerdir", "upperdir", "workdir"})
            made = made && ::fsconfig(context, FSCONFIG_SET_STRING, key, fmt::format("/oldroot/proc/self/fd/{}", folders[i++]).c_str(), 0) == 0;
        if (own_users_) made = made && ::fsconfig(context, FSCONFIG_SET_FLAG, "userxattr", nullptr, 0) == 0;
        made = made && ::fsconfig(context, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) == 0;
        const int mount = made ? ::fsmount(context, FSMOUNT_CLOEXEC, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV) : -1;
        const int error = errno;
        if (context >= 0) ::close(context);
        for (int fd : folders) ::close(fd);
        if (mount >= 0) return attach(mount, ensure(op.target, true, 0755), op.target);
        const std::string inner = mount_beneath(op.source);
        const std::string note =
            inner.empty() ? fmt::format("kessa-sandbox-exec: note: {} is read-only: the kernel would not keep its writes "
                                        "apart ({})\n",
                                        op.target.string(), std::strerror(error))
                          : fmt::format("kessa-sandbox-exec: note: {} is read-only: it holds a mount ({}), and the kernel "
                                        "keeps no folder's writes apart over one it would not show\n",
                                        op.target.string(), inner);
        (void)!::write(STDERR_FILENO, note.data(), note.size());
        bind(op.source, op.target, true, false);
        read_only_instead_.emplace_back(op.target, op.source);
    }

    bool own_users_;
    // The folders whose overlay the kernel refused, laid read-only instead: where each shows, and
    // the real folder it shows.
    std::vector<std::pair<fs::path, fs::path>> read_only_instead_;
    int root_ = -1;
    int host_ = -1;  // the host's tree, where sources are found
};

void bring_up_loopback() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &request) != 0) die("cannot reach the container's loopback");
    request.ifr_flags |= IFF_UP;
    if (::ioctl(s, SIOCSIFFLAGS, &request) != 0) die("cannot bring up the container's loopback");
    ::close(s);
}

// Inside, as the container's first process: the user map, the view, then only the reaping of
// whatever ends inside (the commands that join are other processes' children) for as long as
// `alive` is held open outside.
[[noreturn]] void container_init(const ContainerPlan& plan, const ContainerStart& how, uid_t uid, gid_t gid, bool own_users,
                                 int alive, int ready) {
    // Nothing of its maker's but what it is given (the preparations' lock above all, which would
    // stay held for as long as the container runs).
    const unsigned low = static_cast<unsigned>(std::min(alive, ready)), high = static_cast<unsigned>(std::max(alive, ready));
    if (low > 3) ::close_range(3, low - 1, 0);
    if (high > low + 1) ::close_range(low + 1, high - 1, 0);
    ::close_range(high + 1, ~0u, 0);
    // Outlives the pane that made it: no signal to that pane's process group or session is its.
    if (::setsid() < 0) die("cannot start the container's session");
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // The shells that join have terminals of their own: the one of the shell that made it is no
    // console of theirs (standard error still says what fails).
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0) die("cannot open /dev/null");
    // Opened here, while this process may still be looked at (it is not once it drops its
    // capabilities and may no longer be traced).
    std::vector<int> namespaces;
    for (const char* kind : kContainerNamespaces) {
        namespaces.push_back(::open(fmt::format("/proc/self/ns/{}", kind).c_str(), O_RDONLY | O_CLOEXEC));
        if (namespaces.back() < 0) die(fmt::format("cannot open the container's {} namespace", kind));
    }

    if (own_users) {
        write_file("/proc/self/uid_map", fmt::format("{0} {0} 1\n", uid));
        write_file("/proc/self/setgroups", "deny\n");
        write_file("/proc/self/gid_map", fmt::format("{0} {0} 1\n", gid));
    }
    if (plan.private_network) bring_up_loopback();

    ::umask(0);
    if (::mount(nullptr, "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0) die("cannot keep the container's mounts to itself");
    NewRoot root(own_users);
    for (const auto& op : plan.ops) root.apply(op);
    root.enter();
    (void)!::chdir("/");

    // Nothing inside may trace it or borrow what it could still do, and its command line, which
    // every /proc inside shows as pid 1's, no longer holds the profile.
    std::fill(how.hidden_arguments.begin(), how.hidden_arguments.end(), '\0');
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    ::sigprocmask(SIG_BLOCK, &all, nullptr);
    struct sigaction ended{};
    ended.sa_handler = [](int) {};  // only to interrupt the wait below
    ::sigaction(SIGCHLD, &ended, nullptr);
    drop_capabilities(true);
    (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) die("cannot set no-new-privileges");
    load_filter(how.seccomp_filter);
    if (!send_word(ready, 'r', namespaces)) ::_exit(kCannotRun);
    for (int fd : namespaces) ::close(fd);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
    ::close(ready);
    ::close(null);
    pollfd holder{alive, POLLIN, 0};
    for (;;) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
        if (::ppoll(&holder, 1, nullptr, &none) > 0) ::_exit(0);  // no one holds it any more
    }
}

// What the command's process needs, handed to it by the launcher.
struct CommandStart {
    const ContainerPlan& plan;
    const ContainerStart& how;
    char** command;
    int alive_read, alive_write;
    sigset_t mask;
};

// The command's process, in the launcher's memory until it runs the command: it changes nothing
// the launcher reads again.
int start_command(void* arg) {
    const auto& [plan, how, command, alive_read, alive_write, mask] = *static_cast<CommandStart*>(arg);
    ::close(alive_write);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) die("cannot tie the command to the launcher");
    pollfd launcher{alive_read, POLLIN, 0};
    if (::poll(&launcher, 1, 0) != 0) ::_exit(kCannotRun);  // the launcher is gone already
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    // Without a terminal there is no job control to keep, and a session of its own takes the
    // controlling terminal away for good.
    if (how.new_session && ::setsid() < 0) die("cannot start a session");
    // A working folder the view does not show (a start that joined planned none) gives the home.
    if (!plan.chdir.empty() && ::chdir(plan.chdir.c_str()) != 0 && (plan.home.empty() || ::chdir(plan.home.c_str()) != 0) &&
        ::chdir("/") != 0)
        die(fmt::format("cannot enter {}", plan.chdir.string()));
    if (!plan.home.empty()) ::setenv("HOME", plan.home.c_str(), 1);
    for (const auto& [name, value] : plan.env) ::setenv(name.c_str(), value.c_str(), 1);
    if (auto limited = apply_limits(how.limits); !limited) die(limited.error(), 0);
    if (!plan.exec_allowed.empty())
        if (auto done = restrict_execution(plan.exec_allowed); !done) die(done.error(), 0);
    drop_capabilities(true);
    load_filter(how.seccomp_filter);
    ::execvp(command[0], command);
    const int error = errno;
    die(fmt::format("cannot run {}", command[0]), error, error == ENOENT ? kNotFound : kCannotRun);
}

// The caller's namespace of `kind` is that of `fd` already.
bool already_in(int fd, const char* kind) {
    struct stat theirs{}, mine{};
    return ::fstat(fd, &theirs) == 0 && ::stat(fmt::format("/proc/self/ns/{}", kind).c_str(), &mine) == 0 &&
           theirs.st_dev == mine.st_dev && theirs.st_ino == mine.st_ino;
}

}  // namespace

Container start_container(const ContainerPlan& plan, const ContainerStart& how) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    int alive[2], ready[2];
    if (::pipe2(alive, O_CLOEXEC) != 0 || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ready) != 0)
        die("cannot start the container");
    unsigned long flags = CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWCGROUP | SIGCHLD;
    if (plan.private_network) flags |= CLONE_NEWNET;
    // A raw clone, as fork would be: the child runs on a copy of this stack.
    pid_t child = static_cast<pid_t>(::syscall(SYS_clone, flags, nullptr, nullptr, nullptr, nullptr));
    auto retry_without = [&](unsigned long flag) {
        flags &= ~flag;
        child = static_cast<pid_t>(::syscall(SYS_clone, flags, nullptr, nullptr, nullptr, nullptr));
    };
    if (child < 0 && errno == EINVAL) retry_without(CLONE_NEWCGROUP);  // a kernel without cgroup namespaces
    // Root that may mount needs no user namespace of its own where they are switched off.
    if (child < 0 && (errno == EPERM || errno == ENOSPC || errno == EUSERS) && uid == 0) retry_without(CLONE_NEWUSER);
    if (child < 0) die("cannot make the container's namespaces");
    if (child == 0) {
        ::close(alive[1]);
        ::close(ready[0]);
        container_init(plan, how, uid, gid, (flags & CLONE_NEWUSER) != 0, alive[0], ready[1]);
    }
    ::close(alive[0]);
    ::close(ready[1]);
    Container made{child, base::Fd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0))), base::Fd(alive[1]),
                   base::Fd(ready[0]), {}};
    if (!made.ended.valid()) {
        ::kill(child, SIGKILL);
        die("cannot watch the container");
    }
    return made;
}

bool await_view(Container& container) {
    const char word = receive_word(container.ready.get(), container.namespaces);
    container.ready.reset();
    return word == 'r' && container.namespaces.size() == kContainerNamespaces.size();
}

void end_container(Container& container) {
    container.namespaces.clear();
    ::syscall(SYS_pidfd_send_signal, container.ended.get(), SIGKILL, nullptr, 0);
    pollfd gone{container.ended.get(), POLLIN, 0};
    while (::poll(&gone, 1, -1) < 0 && errno == EINTR) {}
}

int run_in_container(const std::vector<base::Fd>& namespaces, const ContainerPlan& plan, const ContainerStart& how,
                     char** command) {
    const pid_t parent = ::getppid();
    // The command ends with whoever started the launcher.
    if (::prctl(PR_SET_PDEATHSIG, SIGRTMIN, 0, 0, 0) != 0 || ::getppid() != parent) die("cannot tie the launcher to its parent");
    // Only the namespaces that are not the launcher's own already (the host's network, where it
    // is shared; the host's users, for root where user namespaces are off) are joined.
    std::vector<bool> join;
    for (std::size_t i = 0; i < kContainerNamespaces.size(); ++i)
        join.push_back(!already_in(namespaces[i].get(), kContainerNamespaces[i]));
    for (std::size_t i = 0; i < kContainerNamespaces.size(); ++i)
        if (join[i] && ::setns(namespaces[i].get(), 0) != 0)
            die(fmt::format("cannot enter the sandbox's container ({} namespace)", kContainerNamespaces[i]));
    int alive[2];
    if (::pipe2(alive, O_CLOEXEC) != 0) die("cannot start the command");
    // Blocked from here on, to be passed on once the command is there (and the end of a child, to
    // be waited for with them).
    sigset_t blocked = forwarded_signals(), command_mask;
    for (int s : {SIGCHLD, SIGRTMIN}) sigaddset(&blocked, s);
    ::sigprocmask(SIG_BLOCK, &blocked, &command_mask);
    // The command's process shares the launcher's memory until it runs the command (the launcher
    // waits meanwhile, as vfork does): no copy of the launcher's pages to make or to fault in.
    CommandStart start{plan, how, command, alive[0], alive[1], command_mask};
    constexpr std::size_t kStack = 256 << 10;
    void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) die("cannot start the command");
    const pid_t child = ::clone(start_command, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    if (child < 0) die("cannot start the command");
    ::munmap(stack, kStack);
    ::close(alive[0]);
    // Outside, the launcher only waits and passes the status on; it keeps no privilege for that.
    drop_capabilities(false);
    return wait_for(child);
}

}  // namespace kessa::sandbox
