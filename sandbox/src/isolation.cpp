#include "kessa/sandbox/isolation.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kessa/base/fd.hpp"
#include "kessa/core/sandbox_env.hpp"

namespace kessa::sandbox {
namespace fs = std::filesystem;

namespace {

using base::Fd;

// A private folder is small: sockets, locks and the odd file.
constexpr const char* kPrivateFolderSize = "64m";

std::string os_error(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

bool holds_sys_admin() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return data[CAP_SYS_ADMIN / 32].effective & (1u << (CAP_SYS_ADMIN % 32));
}

bool write_all(const char* file, const std::string& text) {
    Fd fd(::open(file, O_WRONLY | O_CLOEXEC));
    return fd.get() >= 0 && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

base::Result<void, IsolationFailure> enter_private_namespace(bool network) {
    const int net = network ? CLONE_NEWNET : 0;
    // Root may make a mount namespace directly; anyone else, or a root without the capability (a
    // container), needs a user namespace first, where its own ids map to themselves.
    if (!(holds_sys_admin() && ::unshare(CLONE_NEWNS | net) == 0)) {
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | net) != 0)
            return base::Err(IsolationFailure{os_error("user namespaces are not available")});
        // Without the maps every file the command creates would fail; there is no way back out.
        if ((!write_all("/proc/self/setgroups", "deny") && errno != ENOENT) ||
            !write_all("/proc/self/uid_map", fmt::format("{} {} 1", uid, uid)) ||
            !write_all("/proc/self/gid_map", fmt::format("{} {} 1", gid, gid)))
            return base::Err(IsolationFailure{os_error("cannot map the user's ids into its namespace"), true});
    }
    // Before any mount: nothing made here may reach the outside's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0)
        return base::Err(IsolationFailure{os_error("cannot make the mount namespace private")});
    return base::Ok{};
}

// The path itself, not where a link would lead: every mount below goes onto this descriptor.
Fd open_target(const fs::path& path) { return Fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)); }

bool attach(int tree, int target) {
    return ::move_mount(tree, "", target, "", MOVE_MOUNT_F_EMPTY_PATH | MOVE_MOUNT_T_EMPTY_PATH) == 0;
}

// A detached copy of what is mounted at `from` with `attributes` set throughout, then attached at
// `target`: never writable there, not even for a moment.
bool bind_with(int from_dir, const char* from, int from_flags, unsigned long long attributes, int target) {
    Fd tree(::open_tree(from_dir, from, OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE | from_flags));
    if (tree.get() < 0) return false;
    mount_attr attr{};
    attr.attr_set = attributes;
    if (::mount_setattr(tree.get(), "", AT_EMPTY_PATH | AT_RECURSIVE, &attr, sizeof attr) != 0) return false;
    return attach(tree.get(), target);
}

// Covers `folder` by an empty tmpfs with its mode and owner, and returns the new mount; none for a
// link or a file, where there is no folder of sockets.
base::Result<Fd, std::string> cover(const fs::path& folder) {
    Fd target = open_target(folder);
    struct stat st{};
    if (target.get() < 0 || ::fstat(target.get(), &st) != 0) return base::Err(os_error(fmt::format("cannot open {}", folder.string())));
    if (!S_ISDIR(st.st_mode)) return Fd();
    Fd fs(::fsopen("tmpfs", FSOPEN_CLOEXEC));
    const std::string mode = fmt::format("{:o}", st.st_mode & 07777);
    if (fs.get() < 0 || ::fsconfig(fs.get(), FSCONFIG_SET_STRING, "mode", mode.c_str(), 0) != 0 ||
        ::fsconfig(fs.get(), FSCONFIG_SET_STRING, "size", kPrivateFolderSize, 0) != 0)
        return base::Err(os_error("cannot make a private folder"));
    // In a user namespace only the user's own ids exist: another owner's folder becomes the user's.
    (void)::fsconfig(fs.get(), FSCONFIG_SET_STRING, "uid", std::to_string(st.st_uid).c_str(), 0);
    (void)::fsconfig(fs.get(), FSCONFIG_SET_STRING, "gid", std::to_string(st.st_gid).c_str(), 0);
    if (::fsconfig(fs.get(), FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0)
        return base::Err(os_error("cannot make a private folder"));
    Fd mount(::fsmount(fs.get(), FSMOUNT_CLOEXEC, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV));
    if (mount.get() < 0 || !attach(mount.get(), target.get()))
        return base::Err(os_error(fmt::format("cannot hide {}", folder.string())));
    return mount;
}

// Covers what is at `path` (not a folder) by a device on a nodev mount: opening it fails with
// "Permission denied", and connecting to it fails too.
bool mask(const fs::path& path) {
    Fd target = open_target(path);
    struct stat st{};
    if (target.get() < 0 || ::fstat(target.get(), &st) != 0 || S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)) return false;
    return bind_with(AT_FDCWD, "/dev/null", 0, MOUNT_ATTR_RDONLY | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC | MOUNT_ATTR_NOSUID,
                     target.get());
}

// The socket's folders made again inside the hidden folder, and the socket bound onto an empty file.
bool put_back(int socket_tree, const fs::path& socket) {
    std::error_code ec;
    fs::create_directories(socket.parent_path(), ec);
    Fd file(::open(socket.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (file.get() < 0) return false;
    Fd target = open_target(socket);
    return target.get() >= 0 && attach(socket_tree, target.get());
}

// `inner` is `outer` or lies beneath it.
bool within(const fs::path& inner, const fs::path& outer) {
    auto rel = inner.lexically_relative(outer);
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

DesktopSockets desktop_sockets() {
    DesktopSockets out;
    std::vector<fs::path> folders{"/tmp/.X11-unix", "/tmp/.ICE-unix"};
    std::error_code ec;
    for (fs::directory_iterator it("/tmp", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("ssh-")) folders.push_back(it->path());
        if (name.starts_with("dbus-") && it->symlink_status(ec).type() == fs::file_type::socket)
            out.sockets.push_back(it->path());
    }
    const uid_t uid = ::geteuid();
    // The session's runtime folder and, where the application runs on one of its own, that one too.
    for (std::string_view name : {std::string_view("XDG_RUNTIME_DIR"), core::sandbox_env::kUserRuntimeDir})
        if (const char* runtime = std::getenv(std::string(name).c_str()); runtime && *runtime == '/')
            folders.emplace_back(runtime);
    folders.push_back(fmt::format("/run/user/{}", uid));

    std::vector<fs::path> multiplexers{fmt::format("/tmp/tmux-{}", uid)};
    if (const char* tmux = std::getenv("TMUX_TMPDIR"); tmux && *tmux == '/')
        multiplexers.push_back(fs::path(tmux) / fmt::format("tmux-{}", uid));
    if (const char* screen = std::getenv("SCREENDIR"); screen && *screen == '/') multiplexers.emplace_back(screen);
    for (const auto& folder : multiplexers) (void)::mkdir(folder.c_str(), 0700);  // one there already stays as it is
    folders.insert(folders.end(), multiplexers.begin(), multiplexers.end());
    folders.insert(folders.end(), {"/run/screen", "/var/run/screen"});

    // Each folder once, whatever the name it is reached by (/var/run is a link to /run).
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const auto& p : folders) {
        struct stat st{};
        if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && seen.emplace(st.st_dev, st.st_ino).second)
            out.folders.push_back(p.lexically_normal());
    }
    return out;
}

base::Result<Isolation, IsolationFailure> isolate(const IsolationRequest& request) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return base::Err(IsolationFailure{"cannot determine the working folder: " + ec.message()});
    if (auto entered = enter_private_namespace(request.private_network); !entered) return base::Err(entered.error());

    Isolation done;
    std::vector<std::pair<fs::path, Fd>> emptied;
    auto covered = [&](const fs::path& path) {
        return std::any_of(done.hidden.begin(), done.hidden.end(), [&](const fs::path& h) { return within(path, h); }) ||
               std::any_of(emptied.begin(), emptied.end(), [&](const auto& e) { return within(path, e.first); });
    };
    // Taken before its folder is covered: afterwards the socket is out of sight.
    Fd kept;
    auto holds_keep = [&](const fs::path& folder) { return within(*request.keep, folder); };
    if (request.keep && (std::any_of(request.hide.begin(), request.hide.end(), holds_keep) ||
                         std::any_of(request.emptied.begin(), request.emptied.end(), holds_keep)))
        kept = Fd(::open_tree(AT_FDCWD, request.keep->c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC));
    for (const auto& folder : request.hide) {
        if (covered(folder)) continue;  // one inside another is covered with it
        auto tmpfs = cover(folder);
        if (!tmpfs) return base::Err(IsolationFailure{tmpfs.error()});
        if (tmpfs->get() >= 0) done.hidden.push_back(folder);
    }
    for (const auto& folder : request.emptied) {
        if (covered(folder)) continue;
        // One that cannot be covered is left to Landlock.
        if (auto tmpfs = cover(folder); tmpfs && tmpfs->get() >= 0) emptied.emplace_back(folder, std::move(*tmpfs));
    }
    // Put back only where its folder was covered, never into the real one; a control socket it
    // cannot reach is no leak.
    if (kept.get() >= 0 && covered(*request.keep)) (void)put_back(kept.get(), *request.keep);
    // Read-only once the control socket is back: nothing more is made there.
    for (const auto& [folder, tmpfs] : emptied) {
        mount_attr attr{};
        attr.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOEXEC;
        if (::mount_setattr(tmpfs.get(), "", AT_EMPTY_PATH, &attr, sizeof attr) == 0) done.emptied.insert(folder);
    }

    for (const auto& path : request.read_only) {
        Fd target = open_target(path);
        struct stat st{};
        if (target.get() < 0 || ::fstat(target.get(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        if (bind_with(target.get(), "", AT_EMPTY_PATH, MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID, target.get()))
            done.read_only.insert(path);
    }
    for (const auto& path : request.masked)
        if (mask(path)) done.masked.insert(path);
    for (const auto& socket : request.hide_sockets) {
        struct stat st{};
        // One that has gone since it was listed needs no hiding.
        if (!mask(socket) && ::lstat(socket.c_str(), &st) == 0)
            return base::Err(IsolationFailure{os_error(fmt::format("cannot hide {}", socket.string()))});
    }

    // The old working folder may lie beneath what is now covered or pinned: look it up again.
    if (::chdir(cwd.c_str()) != 0)
        return base::Err(IsolationFailure{os_error(fmt::format("cannot enter the working folder {}", cwd.string())), true});
    return done;
}

base::Result<void, std::string> probe_isolation() {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return base::Err(os_error("cannot probe"));
    Fd reader(pipe_fds[0]), writer(pipe_fds[1]);
    const pid_t child = ::fork();
    if (child < 0) return base::Err(os_error("cannot probe"));
    if (child == 0) {
        reader = Fd();
        IsolationRequest request;
        auto sockets = desktop_sockets();
        request.hide = std::move(sockets.folders);
        request.hide_sockets = std::move(sockets.sockets);
        auto done = isolate(request);
        if (!done) (void)!::write(writer.get(), done.error().reason.data(), done.error().reason.size());
        ::_exit(done ? 0 : 1);
    }
    writer = Fd();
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

std::vector<std::string> missing_protections(int landlock_abi, const base::Result<void, std::string>& isolation) {
    // Linux 6.12 brought Landlock's scopes (ABI 6).
    constexpr int kScopes = 6;
    std::vector<std::string> out;
    if (landlock_abi < 1) {
        out.push_back("nothing can be confined: this kernel has no Landlock (Linux 5.13 and later have it), so "
                      "sandboxed shells and tasks do not start");
        return out;
    }
    if (!isolation)
        out.push_back("the display, the session bus and the keyring stay reachable: no private mount namespace (" +
                      isolation.error() + ")");
    if (landlock_abi < kScopes) {
        out.push_back(fmt::format("processes outside the sandbox can be signalled: needs Linux 6.12 (Landlock ABI {}, "
                                  "this kernel has {})", kScopes, landlock_abi));
        out.push_back("abstract sockets outside the sandbox (the X server's, some D-Bus buses') stay reachable while "
                      "the network is allowed: needs Linux 6.12");
    }
    return out;
}

}  // namespace kessa::sandbox
