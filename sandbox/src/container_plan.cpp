// The container's plan: which operation lays what where, in order.
#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sys/stat.h>

#include "kessa/sandbox/container.hpp"

namespace kessa::sandbox {
namespace fs = std::filesystem;

namespace {

using Kind = MountOp::Kind;

// `inner` is `outer` or lies beneath it. Compared as text: the planner asks this for every
// operation at every step, and the paths are the kernel's own names or normalized ones.
bool within(const fs::path& inner, const fs::path& outer) {
    auto trimmed = [](std::string_view s) {
        while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
        return s;
    };
    const std::string_view i = trimmed(inner.native()), o = trimmed(outer.native());
    if (i.empty() || o.empty() || (i[0] == '/') != (o[0] == '/')) return false;
    if (o == "/") return true;
    return i.starts_with(o) && (i.size() == o.size() || i[o.size()] == '/');
}

// What follows `outer` in `inner` (which lies within it): "" when they are the same.
std::string_view beneath(const fs::path& inner, const fs::path& outer) {
    std::string_view i = inner.native(), o = outer.native();
    while (o.size() > 1 && o.back() == '/') o.remove_suffix(1);
    i.remove_prefix(std::min(o.size(), i.size()));
    while (!i.empty() && i.front() == '/') i.remove_prefix(1);
    while (!i.empty() && i.back() == '/') i.remove_suffix(1);
    return i;
}

std::size_t depth(const fs::path& p) { return static_cast<std::size_t>(std::count(p.native().begin(), p.native().end(), '/')); }

bool hidden_name(const std::string& name) { return !name.empty() && name[0] == '.'; }

// Whether `text` is an absolute path already in normal form: no ".", ".." or empty part.
bool normal_form(std::string_view text) {
    if (text.empty() || text[0] != '/') return false;
    if (text == "/") return true;
    if (text.back() == '/' || text.find("//") != std::string_view::npos) return false;
    for (std::size_t at = 0; at != std::string_view::npos; at = text.find('/', at + 1)) {
        const std::string_view part = text.substr(at + 1, text.find('/', at + 1) - at - 1);
        if (part == "." || part == "..") return false;
    }
    return true;
}

// A profile path as the kernel will see it: absolute, links and ".." resolved; empty when the
// path does not exist (nothing to bind or cover: a missing name is left to be made).
fs::path existing(const std::string& text) {
    if (text.empty() || text[0] != '/') return {};
    // Most of the profile's many paths hold no link: where the kernel finds none on the way, the
    // path in normal form is its name, and one call tells.
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    if (normal_form(text)) {
        const int fd = static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, text.c_str(), &how, sizeof how));
        if (fd >= 0) {
            ::close(fd);
            return fs::path(text);
        }
        if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) return {};
    }
    // The kernel's own name for what it opened: a few calls where resolving it part by part takes
    // a dozen.
    const int fd = ::open(text.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return {};
    char buf[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
    ::close(fd);
    if (n <= 0 || n == static_cast<ssize_t>(sizeof buf) || buf[0] != '/') return {};
    return fs::path(std::string(buf, static_cast<std::size_t>(n)));
}

// What a policy path asks for, as far as a view of the file system can give it.
struct PathRule {
    enum class Access { ReadWrite, ReadOnly, WriteDenied, Denied, View };
    Access access;
    fs::path path;
};

// The profile's paths, each looked up once: the rules on those that exist, and the protected or
// denied ones that do not, as written ("." and ".." folded).
struct ProfilePaths {
    std::vector<PathRule> rules;
    std::vector<fs::path> missing_protected;
};

ProfilePaths profile_paths(const Profile& profile) {
    ProfilePaths out;
    std::map<std::string_view, fs::path> seen;  // a path the profile names twice is resolved once
    for (const auto& r : profile.rules) {
        const bool read = r.names(Operation::File) || r.names(Operation::FileRead);
        const bool write = r.names(Operation::File) || r.names(Operation::FileWrite);
        if (!read && !write) continue;
        PathRule::Access access;
        if (r.action == Action::Allow)
            access = write ? PathRule::Access::ReadWrite : PathRule::Access::ReadOnly;
        else
            access = read ? PathRule::Access::Denied : PathRule::Access::WriteDenied;
        for (const auto& f : r.filters) {
            auto [at, fresh] = seen.try_emplace(f.path);
            if (fresh) at->second = existing(f.path);
            if (!at->second.empty()) {
                out.rules.push_back({access, at->second});
                continue;
            }
            struct stat st{};  // a dangling link is there to be covered, not missing
            if (r.action == Action::Deny && write && !f.path.empty() && f.path[0] == '/' && ::lstat(f.path.c_str(), &st) != 0)
                out.missing_protected.push_back(normal_form(f.path) ? fs::path(f.path) : fs::path(f.path).lexically_normal());
        }
    }
    return out;
}

// The system's own folders, shared read-only, and the merged-/usr links as this system has them.
constexpr const char* kSystemFolders[] = {"/usr", "/etc", "/opt"};
constexpr const char* kTopLinks[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};
// The container's own, empty at the start.
constexpr const char* kPrivateFolders[] = {"/tmp", "/var", "/run"};
constexpr const char* kLibraryFolders[] = {"/usr/lib", "/usr/lib32", "/usr/lib64", "/usr/libx32"};

class Planner {
public:
    Planner(const HostFacts& facts, const AgentHome& agents) : facts_(facts), agents_(agents) {}

    // Twice where a missing protected name lies in writable configuration: the first plan shows
    // which folders need a view of their own, the second lays them.
    ContainerPlan run(const Profile& profile) {
        paths_ = profile_paths(profile);  // the same for both
        ContainerPlan first = plan(profile);
        plan_ = first;  // what needs_view looks at
        if (!facts_.home.empty()) {
            for (const auto& missing : paths_.missing_protected) {
                if (auto folder = needs_view(missing); folder) views_.insert(*folder);
            }
        }
        if (views_.empty()) return first;
        plan_ = ContainerPlan{};
        covers_made_[0] = covers_made_[1] = false;
        control_folders_.clear();
        return plan(profile);
    }

private:
    ContainerPlan plan(const Profile& profile) {
        auto rules = paths_.rules;
        for (const auto& folder : views_) rules.push_back({PathRule::Access::View, folder});
        const fs::path& home = facts_.home;
        // A writable rule at or above the home folder makes its non-hidden entries the user's
        // work, writable; one strictly above is laid first, beneath the system's folders.
        // One in the container's own /tmp, /var or /run is laid after them.
        auto above_home = [&](const PathRule& r) {
            return r.access == PathRule::Access::ReadWrite && !home.empty() && within(home, r.path);
        };
        auto in_private_folder = [](const fs::path& p) {
            return std::any_of(std::begin(kPrivateFolders), std::end(kPrivateFolders),
                               [&](const char* f) { return within(p, f); });
        };
        bool home_writable = false;
        for (const auto& r : rules)
            if (above_home(r)) home_writable = true;
        for (const auto& r : rules)
            if (above_home(r) && r.path != home && !in_private_folder(r.path)) add({Kind::Bind, r.path, r.path});
        system();
        for (const auto& r : rules)
            if (above_home(r) && r.path != home && in_private_folder(r.path)) add({Kind::Bind, r.path, r.path});
        if (!home.empty()) home_view(home_writable);

        // The profile's own paths, shallow before deep so that a deeper one lays over: a read-only
        // entry stays read-only inside a writable root, a writable one beneath a read-only folder
        // is writable.
        std::vector<const PathRule*> layered;
        for (const auto& r : rules)
            if (r.access != PathRule::Access::Denied && !above_home(r)) layered.push_back(&r);
        std::stable_sort(layered.begin(), layered.end(),
                         [](const PathRule* a, const PathRule* b) { return depth(a->path) < depth(b->path); });
        for (const PathRule* r : layered) {
            if (r->access == PathRule::Access::ReadWrite)
                writable(r->path);
            else if (r->access == PathRule::Access::View)
                view(r->path);
            else
                read_only(r->path, r->access == PathRule::Access::ReadOnly);
        }
        if (!home.empty()) pin_link_targets(home);
        for (const auto& r : rules)
            if (r.access == PathRule::Access::Denied) cover(r.path);

        for (const auto& folder : facts_.socket_folders)
            if (identity(folder)) add({Kind::Tmpfs, folder, {}, 0700});
        if (!facts_.runtime_dir.empty() && !identity(facts_.runtime_dir))
            add({Kind::Dir, facts_.runtime_dir, {}, 0700});
        const bool control = facts_.control_socket && is_socket(*facts_.control_socket);
        if (control && !identity(*facts_.control_socket)) add({Kind::Bind, *facts_.control_socket, *facts_.control_socket});
        for (const auto& folder : control_folders_) add({Kind::RemountReadOnly, folder});
        cover_sockets();

        for (const auto& r : profile.rules)
            if (r.names(Operation::Network)) plan_.private_network = r.action == Action::Deny;
        exec_rules(profile);
        drop_hidden();
        plan_.home = home;
        plan_.chdir = identity(facts_.cwd) ? facts_.cwd : !home.empty() ? home : fs::path("/");
        return std::move(plan_);
    }

    void add(MountOp op) { plan_.ops.push_back(std::move(op)); }
    void prepare(Preparation p) { plan_.prepare.push_back(std::move(p)); }

    // The operation whose mount shows at `p` now: the last one laid at or above it.
    const MountOp* layer(const fs::path& p) const {
        for (auto it = plan_.ops.rbegin(); it != plan_.ops.rend(); ++it) {
            if (it->kind == Kind::RemountReadOnly) continue;
            if (it->kind == Kind::Symlink ? it->target == p : within(p, it->target)) return &*it;
        }
        return nullptr;
    }
    // Where on the real disk what shows at `p` lies; none in a folder of the container's own.
    std::optional<fs::path> host_source(const fs::path& p) const {
        const MountOp* op = layer(p);
        if (!op || (op->kind != Kind::Bind && op->kind != Kind::ReadOnlyBind)) return std::nullopt;
        const auto rel = beneath(p, op->target);
        return rel.empty() ? op->source : op->source / rel;
    }
    // The real `p` shows at `p`.
    bool identity(const fs::path& p) const { return host_source(p) == p; }
    // The operation that laid the real `p` exactly at `p` and still shows it, to be changed in
    // place rather than laid over (every mount costs the start).
    // Only where nothing was laid beneath it since, and its folder is a mount of its own (nothing
    // between to hold in place).
    MountOp* laid_at(const fs::path& p) {
        const MountOp* op = layer(p);
        if (!op || op->target != p || op->source != p || (op->kind != Kind::Bind && op->kind != Kind::ReadOnlyBind))
            return nullptr;
        for (const MountOp* later = op + 1; later != plan_.ops.data() + plan_.ops.size(); ++later)
            if (within(later->target, p)) return nullptr;
        const MountOp* folder = layer(p.parent_path());
        if (!folder || folder->target != p.parent_path()) return nullptr;
        return const_cast<MountOp*>(op);
    }
    bool writable_now(const fs::path& p) const {
        const MountOp* op = layer(p);
        return op && (op->kind == Kind::Bind || op->kind == Kind::Tmpfs || op->kind == Kind::Dir);
    }

    static bool is_socket(const fs::path& p) {
        struct stat st{};
        return ::stat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
    }
    static bool is_folder(const fs::path& p) {
        struct stat st{};
        return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    // Before a bind at `p`: where `p` lies in one of the sandbox's own folders on the real disk,
    // its mount point is made there first, so that the container makes none on the user's disk.
    void mount_point(const fs::path& p, bool folder) {
        const auto source = host_source(p);
        if (!source || *source == p || source->empty()) return;
        prepare({*source, folder, folder ? 0700u : 0600u});
    }

    void bind(const fs::path& p, bool write) {
        mount_point(p, is_folder(p));
        add({write ? Kind::Bind : Kind::ReadOnlyBind, p, p});
    }

    // The folders between a writable mount and `p`, each made a mount point of its own: one cannot
    // be renamed or removed, so `p` cannot be moved out of its place and its name made again.
    void hold_in_place(const fs::path& p) {
        const MountOp* op = layer(p);
        if (!op || op->kind != Kind::Bind || op->source != op->target) return;
        std::vector<fs::path> between;
        for (fs::path a = p.parent_path(); a != op->target && within(a, op->target); a = a.parent_path()) between.push_back(a);
        for (auto it = between.rbegin(); it != between.rend(); ++it)
            if (layer(*it)->target != *it) add({Kind::Bind, *it, *it});
    }

    void system() {
        for (const char* folder : kSystemFolders)
            if (is_folder(folder)) add({Kind::ReadOnlyBind, folder, folder});
        for (const char* name : kTopLinks) {
            std::error_code ec;
            const auto st = fs::symlink_status(name, ec);
            if (fs::is_symlink(st))
                add({Kind::Symlink, name, fs::read_symlink(name, ec)});
            else if (fs::is_directory(st))
                add({Kind::ReadOnlyBind, name, name});
        }
        add({Kind::Dev, "/dev"});
        add({Kind::Proc, "/proc"});
        add({Kind::Tmpfs, "/tmp", {}, 01777});
        add({Kind::Tmpfs, "/var", {}, 0755});
        add({Kind::Dir, "/var/tmp", {}, 01777});
        add({Kind::Tmpfs, "/run", {}, 0755});
    }

    // A private top level, every entry of the real home on it (dot-entries read-only; the others
    // writable only where the home is), a private cache, then the agents' part.
    void home_view(bool home_writable) {
        const fs::path& home = facts_.home;
        const fs::path top = facts_.private_dir / "home", cache = facts_.private_dir / "cache";
        prepare({facts_.private_dir});
        prepare({top});
        prepare({cache});
        add({Kind::Bind, home, top});
        auto claimed = [&](const fs::path& p) {
            return std::find(agents_.claimed.begin(), agents_.claimed.end(), p) != agents_.claimed.end();
        };
        for (const auto& entry : facts_.home_entries) {
            const fs::path at = home / entry.name;
            if (entry.name == ".cache" || claimed(at)) continue;
            switch (entry.kind) {
            case HomeEntry::Kind::Link: prepare({top / entry.name, false, 0, {}, {}, entry.link_to}); break;
            case HomeEntry::Kind::Folder:
            case HomeEntry::Kind::File:
                prepare({top / entry.name, entry.kind == HomeEntry::Kind::Folder,
                         entry.kind == HomeEntry::Kind::Folder ? 0700u : 0600u});
                add({home_writable && !hidden_name(entry.name) ? Kind::Bind : Kind::ReadOnlyBind, at, at});
                break;
            case HomeEntry::Kind::Other: break;  // sockets and pipes of the real home stay out
            }
        }
        prepare({top / ".cache"});
        add({Kind::Bind, home / ".cache", cache});
        plan_.prepare.insert(plan_.prepare.end(), agents_.prepare.begin(), agents_.prepare.end());
        plan_.ops.insert(plan_.ops.end(), agents_.ops.begin(), agents_.ops.end());
        plan_.env = agents_.env;
        // Every root's own folder out of sight, this one's included.
        if (!facts_.private_parent.empty() && layer(facts_.private_parent)) add({Kind::Tmpfs, facts_.private_parent, {}, 0700});
    }

    void writable(const fs::path& p) {
        // What the agents' part lays itself stays as it laid it.
        for (const auto& c : agents_.claimed)
            if (within(p, c)) return;
        const MountOp* op = layer(p);
        // The same real path laid read-only becomes writable in its place; what the plan laid
        // exactly there on purpose (the private /tmp, /dev, cache, an agent's folder) stays.
        if (op && op->target == p && op->kind == Kind::ReadOnlyBind && op->source == p) {
            const_cast<MountOp*>(op)->kind = Kind::Bind;
            return;
        }
        if (op && op->target == p) return;
        if (op && op->kind == Kind::Bind && identity(p)) return;
        bind(p, true);
    }

    // Read-only where the real `p` would be writable; `show` also where it is not in sight.
    void read_only(const fs::path& p, bool show) {
        if (p == "/" || p == facts_.home) return;
        const MountOp* op = layer(p);
        // Not in sight, or in one of the container's own folders: shown as it is, read-only.
        if (!op || (op->kind != Kind::Bind && op->kind != Kind::ReadOnlyBind)) {
            if (show) bind(p, false);
            return;
        }
        if (op->kind != Kind::Bind) return;
        if (MountOp* here = laid_at(p)) {
            here->kind = Kind::ReadOnlyBind;
            return;
        }
        hold_in_place(p);
        mount_point(p, is_folder(p));
        add({Kind::ReadOnlyBind, p, *host_source(p)});
    }

    // A denied path in sight covered by an empty folder or file (which nobody may open, root
    // included: no capability is left), its sockets with it.
    void cover(const fs::path& p) {
        if (!identity(p)) return;
        hold_in_place(p);
        const bool folder = is_folder(p);
        // The application's own folder holds its control socket, which stays reachable: an empty
        // folder of the container's own there, made read-only once the socket is laid in it.
        if (folder && facts_.control_socket && within(*facts_.control_socket, p)) {
            add({Kind::Tmpfs, p, {}, 0700});
            control_folders_.push_back(p);
            return;
        }
        const fs::path empty = facts_.private_dir / (folder ? "empty-folder" : "empty-file");
        if (!covers_made_[folder]) {
            prepare({empty, folder, folder ? 0500u : 0u});
            covers_made_[folder] = true;
        }
        if (MountOp* here = laid_at(p)) {
            *here = {Kind::ReadOnlyBind, p, empty};
            return;
        }
        add({Kind::ReadOnlyBind, p, empty});
    }

    // A protected name that does not exist cannot be covered without making it on the user's disk,
    // and must not be made there by the command either: where it would be made in the home's
    // writable configuration (not in a root, whose folders stay the user's work), the nearest
    // folder that exists gets a view of its own, as the home's top level has one.
    std::optional<fs::path> needs_view(const fs::path& missing) const {
        const fs::path& home = facts_.home;
        const std::string_view rel = within(missing, home) ? beneath(missing, home) : std::string_view();
        if (rel.empty() || rel.front() != '.') return std::nullopt;
        fs::path folder = missing.parent_path();
        for (struct stat st{}; folder != home && ::lstat(folder.c_str(), &st) != 0; folder = folder.parent_path()) {}
        struct stat st{};
        if (folder == home || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
        const MountOp* op = layer(folder);
        if (!op || op->kind != Kind::Bind || !identity(folder) || folder == facts_.cwd) return std::nullopt;
        // What the agents lay is theirs to keep.
        for (const auto& a : agents_.ops)
            if (within(folder, a.target)) return std::nullopt;
        return folder;
    }

    // `folder` as the sandbox's own, kept with its other folders: each real entry laid on it
    // writable, where a name made new stays.
    void view(const fs::path& folder) {
        const fs::path own = facts_.private_dir / "views" / beneath(folder, facts_.home);
        mount_point(folder, true);
        prepare({own});
        if (MountOp* here = laid_at(folder))
            *here = {Kind::Bind, folder, own};
        else
            add({Kind::Bind, folder, own});
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return;
        std::vector<std::pair<std::string, unsigned char>> entries;
        for (dirent* e; (e = ::readdir(dir));)
            if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") entries.emplace_back(e->d_name, e->d_type);
        ::closedir(dir);
        std::sort(entries.begin(), entries.end());
        for (const auto& [name, type] : entries) {
            const fs::path at = folder / name;
            if (type == DT_LNK) {
                std::error_code ec;
                if (auto target = fs::read_symlink(at, ec); !ec) prepare({own / name, false, 0, {}, {}, target});
            } else if (type == DT_DIR || type == DT_REG) {
                prepare({own / name, type == DT_DIR, type == DT_DIR ? 0700u : 0600u});
                add({Kind::Bind, at, at});
            }
        }
    }

    // Links in the home's dot-entries (two levels down) whose target lies where the command may
    // write: the target pinned read-only, so that what runs outside through the link stays the
    // user's. The user's caches and the agents' own folders hold nothing run through a link.
    void pin_link_targets(const fs::path& home) {
        std::set<fs::path> pinned;
        auto check = [&](const fs::path& link) {
            std::error_code ec;
            const fs::path target = fs::canonical(link, ec);
            if (ec || !within(target, "/") || pinned.count(target) || !writable_now(target) || !identity(target)) return;
            pinned.insert(target);
            read_only(target, false);
        };
        auto scan = [&](const fs::path& folder, int levels, auto& self) -> void {
            DIR* dir = ::opendir(folder.c_str());
            if (!dir) return;
            std::vector<fs::path> subfolders;
            for (dirent* e; (e = ::readdir(dir));) {
                const std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                if (e->d_type == DT_LNK) check(folder / name);
                else if (e->d_type == DT_DIR && levels > 1) subfolders.push_back(folder / name);
            }
            ::closedir(dir);
            for (const auto& sub : subfolders) self(sub, levels - 1, self);
        };
        for (const auto& entry : facts_.home_entries) {
            if (!hidden_name(entry.name) || entry.name == ".cache") continue;
            const fs::path at = home / entry.name;
            const MountOp* op = layer(at);
            if (!op || op->kind != Kind::ReadOnlyBind) continue;  // writable or the agents': nothing to keep
            if (entry.kind == HomeEntry::Kind::Link) check(at);
            if (entry.kind == HomeEntry::Kind::Folder) scan(at, 2, scan);
        }
    }

    // Every listening socket of the host still in sight, covered by an empty file: a read-only
    // mount does not stop connecting to one. Where its mount is read-only the mount is laid
    // writable, the covers put on, and then made read-only.
    void cover_sockets() {
        std::vector<std::vector<fs::path>> at(plan_.ops.size());
        for (const auto& socket : facts_.sockets) {
            if (facts_.control_socket && socket == *facts_.control_socket) continue;
            const MountOp* op = layer(socket);
            if (!op || !identity(socket) || !is_socket(socket)) continue;
            at[static_cast<std::size_t>(op - plan_.ops.data())].push_back(socket);
        }
        if (std::all_of(at.begin(), at.end(), [](const auto& v) { return v.empty(); })) return;
        const fs::path empty = facts_.private_dir / "empty-file";
        if (!covers_made_[false]) prepare({empty, false, 0u});
        covers_made_[false] = true;
        std::vector<MountOp> ops;
        for (std::size_t i = 0; i < plan_.ops.size(); ++i) {
            MountOp op = plan_.ops[i];
            const bool reopen = !at[i].empty() && op.kind == Kind::ReadOnlyBind;
            if (reopen) op.kind = Kind::Bind;
            ops.push_back(op);
            for (const auto& socket : at[i]) ops.push_back({Kind::ReadOnlyBind, socket, empty});
            if (reopen) ops.push_back({Kind::RemountReadOnly, op.target});
        }
        plan_.ops = std::move(ops);
    }

    // An operation that a later one lays over whole (at its target or above it) shows nothing in
    // the finished view: left out, since every mount costs the start. The view stays the same,
    // as `layer` sees it too: the later one is what shows at each path either way.
    void drop_hidden() {
        auto covers = [](const MountOp& op) {
            return op.kind != Kind::Dir && op.kind != Kind::Symlink && op.kind != Kind::RemountReadOnly;
        };
        std::vector<MountOp> kept;
        kept.reserve(plan_.ops.size());
        for (auto it = plan_.ops.begin(); it != plan_.ops.end(); ++it) {
            const bool hidden = std::any_of(it + 1, plan_.ops.end(),
                                            [&](const MountOp& later) { return covers(later) && within(it->target, later.target); });
            if (!hidden) kept.push_back(std::move(*it));
        }
        plan_.ops = std::move(kept);
    }

    // Strict enforcement: a blanket deny of executing, then the folders allowed; the library
    // folders too, where the dynamic loader lives.
    void exec_rules(const Profile& profile) {
        bool denied = false;
        std::vector<fs::path> allowed;
        for (const auto& r : profile.rules) {
            if (!r.names(Operation::ProcessExec)) continue;
            if (r.action == Action::Deny && r.filters.empty()) {
                denied = true;
                allowed.clear();
            } else if (r.action == Action::Allow) {
                for (const auto& f : r.filters)
                    if (auto p = existing(f.path); !p.empty()) allowed.push_back(p);
            }
        }
        if (!denied) return;
        for (const char* folder : kLibraryFolders)
            if (auto p = existing(folder); !p.empty()) allowed.push_back(p);
        for (const auto& p : allowed)
            if (std::find(plan_.exec_allowed.begin(), plan_.exec_allowed.end(), p) == plan_.exec_allowed.end())
                plan_.exec_allowed.push_back(p);
    }

    const HostFacts& facts_;
    const AgentHome& agents_;
    ContainerPlan plan_;
    ProfilePaths paths_;
    bool covers_made_[2] = {false, false};
    std::set<fs::path> views_;
    std::vector<fs::path> control_folders_;  // denied, but holding the control socket
};

}  // namespace

ContainerPlan plan_container(const Profile& profile, const HostFacts& facts, const AgentHome& agents) {
    return Planner(facts, agents).run(profile);
}

}  // namespace kessa::sandbox
