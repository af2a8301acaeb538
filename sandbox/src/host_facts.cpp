// What the container is planned from: the home folder's entries, the folders of the desktop's
// sockets, every socket listening on a path, the control socket.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <string_view>

#include <dirent.h>  // DT_ values
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/openat2.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kessa/base/fd.hpp"
#include "kessa/base/path_within.hpp"
#include "kessa/core/sandbox_env.hpp"
#include "kessa/sandbox/container.hpp"
#include "kessa/sandbox/resolver.hpp"
#include "walker.hpp"

namespace kessa::sandbox {
namespace fs = std::filesystem;

namespace {

fs::path absolute_env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value == '/' ? fs::path(value).lexically_normal() : fs::path();
}

std::vector<HomeEntry> list_home(const fs::path& home, bool& whole) {
    std::vector<HomeEntry> out;
    const base::Fd dir(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return out;
    whole = true;
    for (const Entry& e : entries_in(dir.get(), kMostHomeEntries, true)) {
        unsigned char type = e.type;
        if (type == DT_UNKNOWN) {
            struct stat st{};
            if (::fstatat(dir.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                whole = false;
                continue;
            }
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
        }
        out.push_back({e.name, type == DT_DIR   ? HomeEntry::Kind::Folder
                               : type == DT_REG ? HomeEntry::Kind::File
                               : type == DT_LNK ? HomeEntry::Kind::Link
                                                : HomeEntry::Kind::Other});
    }
    whole = whole && out.size() < kMostHomeEntries;
    std::sort(out.begin(), out.end(), [](const HomeEntry& a, const HomeEntry& b) { return a.name < b.name; });
    return out;
}

// The paths of the sockets that take connections (stream and seqpacket ones listening) or
// datagrams (bound, unconnected), from the kernel's socket diagnostics, which list only those
// (the table in /proc formats every socket as text); none when they cannot be asked.
std::optional<std::string> diagnosed_sockets() {
    const base::Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header = {sizeof ask, SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST | NLM_F_DUMP, 1, 0};
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = (1u << TCP_LISTEN) | (1u << TCP_CLOSE);
    ask.request.udiag_show = UDIAG_SHOW_NAME;
    if (!fd.valid() || ::send(fd.get(), &ask, sizeof ask, 0) != static_cast<ssize_t>(sizeof ask)) return std::nullopt;
    std::string paths;  // a line each
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t got = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
        if (got <= 0) return std::nullopt;
        auto left = static_cast<int>(got);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) return paths;
            if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
            const auto* msg = static_cast<const unix_diag_msg*>(NLMSG_DATA(h));
            if (msg->udiag_state == TCP_CLOSE && msg->udiag_type != SOCK_DGRAM) continue;
            int attrs = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
            for (auto* a = reinterpret_cast<const rtattr*>(msg + 1); RTA_OK(a, attrs); a = RTA_NEXT(a, attrs)) {
                const auto* name = static_cast<const char*>(RTA_DATA(a));
                const auto length = RTA_PAYLOAD(a);
                if (a->rta_type == UNIX_DIAG_NAME && length > 0 && name[0] == '/')
                    paths.append(name, ::strnlen(name, length)).push_back('\n');
            }
        }
    }
}

// Sockets that take connections or datagrams by path, in their folders; abstract names belong to
// the network namespace, not to the file system. Kept as text until each folder is looked up
// once: there may be tens of thousands.
std::map<fs::path, std::vector<std::string>> listening_sockets() {
    std::unordered_map<std::string_view, std::vector<std::string_view>> named;
    auto add = [&](std::string_view path) {
        const std::size_t slash = path.rfind('/');
        if (slash + 1 < path.size()) named[path.substr(0, std::max<std::size_t>(slash, 1))].push_back(path.substr(slash + 1));
    };
    const std::optional<std::string> diagnosed = diagnosed_sockets();
    std::string table;
    if (diagnosed) {
        for (std::string_view rest(*diagnosed); !rest.empty(); rest.remove_prefix(rest.find('\n') + 1))
            add(rest.substr(0, rest.find('\n')));
    } else {
        const base::Fd fd(::open("/proc/net/unix", O_RDONLY | O_CLOEXEC));
        table = fd.valid() ? read_head(fd.get(), std::size_t(64) << 20) : std::string();
    }
    std::string_view rest(table);
    rest.remove_prefix(std::min(rest.size(), rest.find('\n') + 1));  // the header
    while (!rest.empty()) {
        const std::size_t eol = std::min(rest.size(), rest.find('\n'));
        const std::string_view line = rest.substr(0, eol);
        rest.remove_prefix(std::min(rest.size(), eol + 1));
        // Num RefCount Protocol Flags Type St Inode Path
        std::size_t at = 0;
        std::string_view fields[7];
        for (auto& f : fields) {
            at = line.find_first_not_of(' ', at);
            const std::size_t end = at == std::string_view::npos ? at : line.find(' ', at);
            if (end == std::string_view::npos) break;
            f = line.substr(at, end - at);
            at = end;
        }
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos || line[at] != '/') continue;
        unsigned long flags = 0, type = 0;
        std::from_chars(fields[3].data(), fields[3].data() + fields[3].size(), flags, 16);
        std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), type, 16);
        constexpr unsigned long kAcceptsConnections = 0x10000, kDatagram = 2;
        if ((flags & kAcceptsConnections) || type == kDatagram) add(line.substr(at));
    }
    std::map<fs::path, std::vector<std::string>> out;
    for (auto& [folder, names] : named) {
        // A socket bound through a link is covered where it really lies (bind makes the last name
        // itself, never through a link).
        const fs::path given(folder), real = real_path(given);
        auto& into = out[real.empty() ? given : real];
        into.reserve(into.size() + names.size());
        for (const auto name : names) into.emplace_back(name);
    }
    return out;
}

// The folders whose sockets reach outside, and where a server started inside would be found by
// the user's clients outside: the X server's and ICE's, ssh-agent's, the runtime folders (session
// bus, Wayland, keyring, sound, the user's service manager), the terminal multiplexers'. The
// multiplexers' own are made where missing, as the user's (0700), so that one started inside
// never makes them in a shared folder.
std::vector<fs::path> socket_folders() {
    std::vector<fs::path> folders{"/tmp/.X11-unix", "/tmp/.ICE-unix"};
    if (const base::Fd tmp(::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); tmp.valid())
        for (const Entry& e : entries_in(tmp.get(), SIZE_MAX, true))
            if (e.name.starts_with("ssh-")) folders.push_back(fs::path("/tmp") / e.name);
    const uid_t uid = ::geteuid();
    for (std::string_view name : {std::string_view("XDG_RUNTIME_DIR"), core::sandbox_env::kUserRuntimeDir})
        if (auto p = absolute_env(std::string(name).c_str()); !p.empty()) folders.push_back(p);
    folders.push_back(fmt::format("/run/user/{}", uid));
    std::vector<fs::path> multiplexers{fmt::format("/tmp/tmux-{}", uid)};
    if (auto tmux = absolute_env("TMUX_TMPDIR"); !tmux.empty()) multiplexers.push_back(tmux / fmt::format("tmux-{}", uid));
    if (auto screen = absolute_env("SCREENDIR"); !screen.empty()) multiplexers.push_back(screen);
    for (const auto& folder : multiplexers) (void)::mkdir(folder.c_str(), 0700);
    folders.insert(folders.end(), multiplexers.begin(), multiplexers.end());
    folders.insert(folders.end(), {"/run/screen"});
    std::vector<fs::path> out;
    for (const auto& p : folders) {
        struct stat st{};
        if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && std::find(out.begin(), out.end(), p) == out.end())
            out.push_back(p);
    }
    return out;
}

// Each missing folder down to `p` made 0700 (when `make`); true when `p` is then a folder of this
// user's alone (not a link, nobody else's, not open to others), or could be made one.
bool make_own_folder(const fs::path& p, bool make) {
    fs::path at;
    for (const auto& part : p) {
        at /= part;
        if (!make && ::access(at.c_str(), F_OK) != 0) return ::access(at.parent_path().c_str(), W_OK) == 0;
        if (make) (void)::mkdir(at.c_str(), 0700);
    }
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && !(st.st_mode & 077);
}

}  // namespace

std::vector<fs::path> top_folders() {
    std::vector<fs::path> out;
    const base::Fd dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return out;
    for (const Entry& e : entries_in(dir.get(), SIZE_MAX, true)) {
        const std::string_view name = e.name;
        if (name == "dev" || name == "proc" || name == "sys" || name == "tmp" || name == "var" || name == "run" ||
            name == "lost+found")
            continue;
        struct stat st{};
        if (::fstatat(dir.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            out.push_back(fs::path("/") / name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

int find_without_links(const fs::path& path) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

fs::path real_path(const fs::path& path) { return resolve(path.string(), WritableAreas(), Links::Any).real; }

namespace {
std::string identity_of(const struct stat& st) {
    return fmt::format("{}:{}", static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
}
}  // namespace

std::string folder_identity(const fs::path& folder) {
    struct stat st{};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return identity_of(st);
}

std::optional<std::string> refuse_root(const fs::path& root, std::string_view identity) {
    struct stat st{};
    if (::stat(root.c_str(), &st) != 0)
        return fmt::format("the sandbox's folder {} is gone (deleted or moved); open the folder where it is now and "
                           "switch its sandbox on there",
                           root.string());
    if (!S_ISDIR(st.st_mode))
        return fmt::format("the sandbox's folder {} is no longer a folder; switch the sandbox off and on to confine "
                           "what is there now",
                           root.string());
    if (!identity.empty() && identity_of(st) != identity) {
        struct stat own{};
        const bool link = ::lstat(root.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
        return fmt::format("the sandbox's folder {} {} since its sandbox was switched on, and is not followed; switch "
                           "the sandbox off and on to confine what is there now",
                           root.string(), link ? "was replaced by a link" : "was replaced by another folder");
    }
    return std::nullopt;
}

fs::path private_dir_for(const fs::path& state_home, const fs::path& root) {
    std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a: the same name on every run and build
    for (unsigned char c : root.lexically_normal().string()) hash = (hash ^ c) * 0x100000001b3ull;
    return state_home / "kessa" / "sandbox" / fmt::format("{:016x}", hash);
}

HostFacts host_places(const fs::path& root, bool make_private) {
    HostFacts facts;
    std::error_code ec;
    facts.cwd = fs::current_path(ec);
    fs::path home = absolute_env("HOME");
    struct stat st{};
    if (!home.empty() && home != "/" && ::stat(home.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        facts.home = fs::canonical(home, ec);
        if (ec) facts.home.clear();
    }
    fs::path state = absolute_env("XDG_STATE_HOME");
    if (state.empty() && !facts.home.empty()) state = facts.home / ".local/state";
    // Named by its real path (a dotfile manager may have made ~/.local/state a link), so that the
    // preparations, which follow no link, can walk to it.
    if (!state.empty())
        if (fs::path real = fs::weakly_canonical(state, ec); !ec) state = std::move(real);
    const fs::path sandbox_root = root.empty() ? facts.cwd : root;
    facts.root = sandbox_root;
    // Made now, as the user's own (0700 each), so that the home's entries list it where it lies
    // there. Where the state folder is not the user's to write (a home of another's), a folder of
    // the user's own in /tmp, which the container keeps out of sight as well.
    if (!state.empty() && make_own_folder(private_dir_for(state, sandbox_root), make_private)) {
        facts.private_parent = state / "kessa";
        facts.private_dir = private_dir_for(state, sandbox_root);
        facts.areas_file = facts.private_dir / "areas";
    } else if (const fs::path own = fmt::format("/tmp/kessa-sandbox-{}", ::geteuid());
               make_own_folder(private_dir_for(own, sandbox_root), make_private)) {
        facts.private_parent = own;
        facts.private_dir = private_dir_for(own, sandbox_root);
        facts.areas_file = facts.private_dir / "areas";
    }
    return facts;
}

HostFacts read_host_facts(HostFacts facts) {
    if (!facts.home.empty()) facts.home_entries = list_home(facts.home, facts.home_listed);
    facts.socket_folders = socket_folders();
    if (const fs::path runtime = absolute_env("XDG_RUNTIME_DIR"); !runtime.empty()) {
        const fs::path real = real_path(runtime);
        facts.runtime_dir = real.empty() ? runtime : real;
    }
    facts.sockets = listening_sockets();
    if (auto control = absolute_env("KESSA_SOCKET_PATH"); !control.empty()) facts.control_socket = control;
    return facts;
}

}  // namespace kessa::sandbox
