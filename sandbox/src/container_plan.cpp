// The container's plan: which operation lays what where, in order. Planned from the host as it is
// at this start: every path is looked up here, links followed to where they really lead (but a
// link a confined process could have made never widens what is laid), and laid by its real path.
#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kessa/base/path_within.hpp"
#include "kessa/sandbox/container.hpp"

namespace kessa::sandbox {
namespace fs = std::filesystem;

namespace {

using Kind = MountOp::Kind;
using Purpose = MountOp::Purpose;

bool within(const fs::path& inner, const fs::path& outer) { return base::lies_within(inner, outer); }
std::string beneath(const fs::path& inner, const fs::path& outer) { return base::part_beneath(inner, outer); }

std::size_t depth(const fs::path& p) { return static_cast<std::size_t>(std::count(p.native().begin(), p.native().end(), '/')); }

bool hidden_name(std::string_view name) { return !name.empty() && name[0] == '.'; }

// The shells' and tools' histories in the home, each a file of the sandbox's own: a confined shell
// keeps its history across its workspace's restarts, and never writes the user's.
constexpr const char* kHistories[] = {".bash_history", ".zsh_history", ".histfile",          ".python_history",
                                      ".node_repl_history", ".psql_history", ".sqlite_history", ".mysql_history",
                                      ".lesshst"};

bool history_name(std::string_view name) {
    return std::any_of(std::begin(kHistories), std::end(kHistories), [&](const char* h) { return name == h; });
}

// What looking a path up on this host found.
struct Lookup {
    fs::path real;            // its real path; empty when it is not there
    fs::path missing;         // when not there: its real folder that is, with the rest of the name
    bool cannot_exist = false;  // a part of the way is no folder
    fs::path not_a_folder;      // that part
    bool through_untrusted = false;  // a link a confined process could have made lies on the way
    bool stopped = false;            // such a link was met and, as asked, not followed
};

// Looks `text` up part by part, following links, but asks `untrusted` of each link first: where it
// says yes, the look-up stops (`follow_untrusted` false) or goes on marked.
template <class Untrusted>
Lookup look_up(const std::string& text, bool follow_untrusted, const Untrusted& untrusted) {
    Lookup out;
    if (text.empty() || text[0] != '/') return out;
    // Most paths hold no link: one call tells, and the path in folded form is its real name (or,
    // when a part is missing, the real name it would have).
    if (base::path_detail::folded(text)) {
        const int error = find_without_links(text);
        if (error == 0) {
            out.real = text;
            return out;
        }
        if (error == ENOENT) {
            out.missing = text;
            return out;
        }
    }
    std::vector<std::string> rest;
    for (const auto& part : fs::path(text).relative_path()) rest.push_back(part.string());
    std::reverse(rest.begin(), rest.end());
    fs::path at = "/";
    int links = 0;
    while (!rest.empty()) {
        const std::string part = rest.back();
        rest.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            at = at.parent_path();
            continue;
        }
        const fs::path next = at / part;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            out.missing = next;
            while (!rest.empty()) {
                out.missing /= rest.back();
                rest.pop_back();
            }
            out.missing = out.missing.lexically_normal();
            return out;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > 40) return out;
            if (untrusted(next)) {
                out.through_untrusted = true;
                if (!follow_untrusted) {
                    out.stopped = true;
                    return out;
                }
            }
            std::error_code ec;
            const fs::path target = fs::read_symlink(next, ec);
            if (ec) return out;
            std::vector<std::string> parts;
            for (const auto& p : target.relative_path()) parts.push_back(p.string());
            for (auto it = parts.rbegin(); it != parts.rend(); ++it) rest.push_back(*it);
            if (target.is_absolute()) at = "/";
            continue;
        }
        if (!rest.empty() && !S_ISDIR(st.st_mode)) {
            out.cannot_exist = true;
            out.not_a_folder = next;
            return out;
        }
        at = next;
    }
    out.real = at;
    return out;
}

// What a policy path asks for, as far as a view of the file system can give it.
struct PathRule {
    enum class Access { ReadWrite, ReadOnly, WriteDenied, Denied, View };
    Access access;
    fs::path path;                   // its real path
    bool through_untrusted = false;  // found through a link a confined process could have made
};

struct Rules {
    bool read = false, write = false;
};
Rules rules_of(const Rule& r) {
    return {r.names(Operation::File) || r.names(Operation::FileRead), r.names(Operation::File) || r.names(Operation::FileWrite)};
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

    ContainerPlan run(const Profile& profile) {
        writable_areas(profile);
        read_profile(profile);
        plan_.own = facts_.private_dir;
        plan_.notes = agents_.notes;
        plan_.notes.insert(plan_.notes.end(), notes_.begin(), notes_.end());
        lay(profile);
        return std::move(plan_);
    }

private:
    // --- the profile's paths, looked up on this host ---------------------------------------------

    // Where a confined process may write, as far as the profile and the agents' part say: a link
    // lying there may be its, and is never followed to open anything.
    void writable_areas(const Profile& profile) {
        if (!facts_.private_parent.empty()) areas_.push_back(facts_.private_parent);
        for (const auto& place : agents_.places) areas_.push_back(place);
        if (!facts_.home.empty())
            for (const auto& agent : agents_.claimed) areas_.push_back(agent);
        for (const auto& r : profile.rules) {
            if (r.action != Action::Allow || !rules_of(r).write) continue;
            for (const auto& f : r.filters) {
                if (f.path.empty() || f.path[0] != '/') continue;
                const fs::path written = fs::path(f.path).lexically_normal();
                areas_.push_back(written);
                written_writable_.push_back(written);
                if (const fs::path real = real_path(written); !real.empty() && real != written) areas_.push_back(real);
            }
        }
    }

    // Whether a writable path of the policy, in the home's configuration, opens `p`.
    bool opened(const fs::path& p) const {
        const fs::path& home = facts_.home;
        return std::any_of(written_writable_.begin(), written_writable_.end(), [&](const fs::path& w) {
            return within(p, w) && within(w, home) && w != home;
        });
    }

    bool untrusted_link(const fs::path& link) const {
        const fs::path& home = facts_.home;
        for (const auto& area : areas_) {
            if (!within(link, area) || link == area) continue;
            // An area at or above the home makes only the home's non-hidden entries writable: its
            // top level is the sandbox's own, its dot-entries read-only.
            if (!home.empty() && within(home, area) && within(link, home) && link != home) {
                const std::string rel = beneath(link, home);
                const auto slash = rel.find('/');
                if (slash == std::string::npos || hidden_name(rel)) continue;
            }
            return true;
        }
        return false;
    }

    // Each profile path looked up once: a writable one never through a link a confined process
    // could have made; a narrowing one through any (it can only take away).
    void read_profile(const Profile& profile) {
        std::map<std::pair<std::string, bool>, Lookup> seen;
        for (const auto& r : profile.rules) {
            const auto [read, write] = rules_of(r);
            if (!read && !write) continue;
            PathRule::Access access;
            if (r.action == Action::Allow)
                access = write ? PathRule::Access::ReadWrite : PathRule::Access::ReadOnly;
            else
                access = read ? PathRule::Access::Denied : PathRule::Access::WriteDenied;
            const bool widens = access == PathRule::Access::ReadWrite;
            for (const auto& f : r.filters) {
                auto [at, fresh] = seen.try_emplace({f.path, widens});
                if (fresh) at->second = look_up(f.path, !widens, [&](const fs::path& l) { return untrusted_link(l); });
                const Lookup& found = at->second;
                if (r.action == Action::Allow && read && f.kind == Filter::Kind::Subpath && f.path == "/") reads_everything_ = true;
                if (!found.real.empty()) {
                    rules_.push_back({access, found.real, found.through_untrusted});
                    continue;
                }
                if (found.stopped) {
                    if (widens)
                        notes_.push_back(fmt::format("{} is not laid writable: a link on its way lies where the sandbox "
                                                     "writes, and is not followed",
                                                     f.path));
                    continue;
                }
                if (found.cannot_exist && r.action == Action::Allow)
                    notes_.push_back(fmt::format("{} cannot exist: {} is not a folder", f.path, found.not_a_folder.string()));
                // A protected name that is missing: there to be kept from being made, not missing.
                if (r.action == Action::Deny && write && !found.missing.empty()) missing_protected_.push_back(found.missing);
            }
        }
    }

    // --- laying it ---------------------------------------------------------------------------------

    void lay(const Profile& profile) {
        auto rules = rules_;
        const fs::path& home = facts_.home;
        // Missing protected names in writable configuration: their nearest folder may need a view
        // of its own, decided when the plan reaches its depth.
        std::set<fs::path> candidates;
        for (const auto& missing : missing_protected_)
            if (auto folder = view_candidate(missing)) candidates.insert(*folder);
        for (const auto& folder : candidates) rules.push_back({PathRule::Access::View, folder});

        // A writable rule at or above the home folder makes its non-hidden entries the user's
        // work, writable; one strictly above is laid first, beneath the system's folders.
        // One in the container's own /tmp, /var or /run is laid after them.
        auto above_home = [&](const PathRule& r) {
            return r.access == PathRule::Access::ReadWrite && !home.empty() && within(home, r.path);
        };
        auto in_private_folder = [](const fs::path& p) {
            return std::any_of(std::begin(kPrivateFolders), std::end(kPrivateFolders), [&](const char* f) { return within(p, f); });
        };
        bool home_writable = false;
        for (const auto& r : rules)
            if (above_home(r)) home_writable = true;
        for (const auto& r : rules)
            if (above_home(r) && r.path != home && !in_private_folder(r.path)) add({Kind::Bind, r.path, r.path, 0, Purpose::Writable});
        system();
        if (reads_everything_) other_top_folders();
        for (const auto& r : rules)
            if (above_home(r) && r.path != home && in_private_folder(r.path)) add({Kind::Bind, r.path, r.path, 0, Purpose::Writable});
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
                view_if_writable(r->path);
            else
                read_only(r->path, r->access == PathRule::Access::ReadOnly && !r->through_untrusted);
        }
        if (!home.empty()) keep_link_targets(home_writable);
        for (const auto& kept : agents_.kept) pin(kept);
        for (const auto& r : rules)
            if (r.access == PathRule::Access::Denied) cover(r.path);
        // Every root's own folder out of sight, this one's included, and held in its place.
        if (!facts_.private_parent.empty() && layer(facts_.private_parent)) {
            hold_in_place(facts_.private_parent);
            add({Kind::Tmpfs, facts_.private_parent, {}, 0700, Purpose::Hidden});
        }

        for (const auto& folder : facts_.socket_folders)
            if (identity(folder)) add({Kind::Tmpfs, folder, {}, 0700, Purpose::Hidden});
        if (!facts_.runtime_dir.empty() && !identity(facts_.runtime_dir))
            add({Kind::Dir, facts_.runtime_dir, {}, 0700, Purpose::Scratch});
        const bool control = facts_.control_socket && is_socket(*facts_.control_socket);
        if (control && !identity(*facts_.control_socket))
            add({Kind::Bind, *facts_.control_socket, *facts_.control_socket, 0, Purpose::Control});
        for (const auto& folder : control_folders_) add({Kind::RemountReadOnly, folder});
        cover_sockets();

        for (const auto& r : profile.rules)
            if (r.names(Operation::Network)) plan_.private_network = r.action == Action::Deny;
        exec_rules(profile);
        drop_hidden();
        plan_.home = home;
        plan_.chdir = identity(facts_.cwd) ? facts_.cwd : !home.empty() ? home : fs::path("/");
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

    void bind(const fs::path& p, bool write, Purpose purpose) {
        mount_point(p, is_folder(p));
        add({write ? Kind::Bind : Kind::ReadOnlyBind, p, p, 0, purpose});
    }

    // The folders between a writable mount and `p`, each made a mount point of its own: one cannot
    // be renamed or removed, so `p` cannot be moved out of its place and its name made again.
    void hold_in_place(const fs::path& p) {
        const MountOp* op = layer(p);
        if (!op || op->kind != Kind::Bind || op->source != op->target) return;
        std::vector<fs::path> between;
        for (fs::path a = p.parent_path(); a != op->target && within(a, op->target); a = a.parent_path()) between.push_back(a);
        for (auto it = between.rbegin(); it != between.rend(); ++it)
            if (layer(*it)->target != *it) add({Kind::Bind, *it, *it, 0, op->purpose});
    }

    void system() {
        // Each as this system has it: a folder read-only, a link (merged /usr) as the same link.
        for (const auto& names : {std::span<const char* const>(kSystemFolders), std::span<const char* const>(kTopLinks)})
            for (const char* name : names) {
                std::error_code ec;
                const auto st = fs::symlink_status(name, ec);
                if (fs::is_symlink(st))
                    add({Kind::Symlink, name, fs::read_symlink(name, ec)});
                else if (fs::is_directory(st))
                    add({Kind::ReadOnlyBind, name, name, 0, Purpose::System});
            }
        add({Kind::Dev, "/dev"});
        add({Kind::Proc, "/proc"});
        add({Kind::Tmpfs, "/tmp", {}, 01777, Purpose::Scratch});
        add({Kind::Tmpfs, "/var", {}, 0755, Purpose::Scratch});
        add({Kind::Dir, "/var/tmp", {}, 01777, Purpose::Scratch});
        add({Kind::Tmpfs, "/run", {}, 0755, Purpose::Scratch});
    }

    // A profile that reads everything: the host's other top-level folders (/srv, /mnt, /home...)
    // read-only, as the system's are.
    void other_top_folders() {
        for (const auto& folder : top_folders())
            if (!layer(folder)) add({Kind::ReadOnlyBind, folder, folder, 0, Purpose::ReadOnly});
    }

    // A private top level, every entry of the real home on it (dot-entries read-only; the others
    // writable only where the home is), a private cache and histories, then the agents' part.
    void home_view(bool home_writable) {
        const fs::path& home = facts_.home;
        const fs::path top = facts_.private_dir / "home", cache = facts_.private_dir / "cache";
        prepare({facts_.private_dir});
        prepare({top});
        prepare({cache});
        add({Kind::Bind, home, top, 0, Purpose::Own});
        auto claimed = [&](const fs::path& p) {
            return std::find(agents_.claimed.begin(), agents_.claimed.end(), p) != agents_.claimed.end();
        };
        for (const auto& entry : facts_.home_entries) {
            const fs::path at = home / entry.name;
            if (entry.name == ".cache" || claimed(at) || history_name(entry.name)) continue;
            switch (entry.kind) {
            case HomeEntry::Kind::Link:
                prepare({.path = top / entry.name, .folder = false, .mode = 0, .link_to = entry.link_to, .stands_for = at});
                break;
            case HomeEntry::Kind::Folder:
            case HomeEntry::Kind::File: {
                const bool folder = entry.kind == HomeEntry::Kind::Folder;
                prepare({.path = top / entry.name, .folder = folder, .mode = folder ? 0700u : 0600u, .stands_for = at});
                const bool write = home_writable && !hidden_name(entry.name);
                add({write ? Kind::Bind : Kind::ReadOnlyBind, at, at, 0, write ? Purpose::Writable : Purpose::ReadOnly});
                break;
            }
            case HomeEntry::Kind::Other: break;  // sockets and pipes of the real home stay out
            }
        }
        prepare({top / ".cache"});
        add({Kind::Bind, home / ".cache", cache, 0, Purpose::Own});
        for (const char* name : kHistories) {
            const auto entry = std::find_if(facts_.home_entries.begin(), facts_.home_entries.end(),
                                            [&](const HomeEntry& e) { return e.name == name; });
            fs::path from;
            if (entry != facts_.home_entries.end() && entry->kind == HomeEntry::Kind::File) from = home / name;
            if (entry != facts_.home_entries.end() && entry->kind == HomeEntry::Kind::Link && within(entry->target, home))
                from = entry->target;
            prepare({top / name, false, 0600, {}, from, {}, true});
        }
        plan_.prepare.insert(plan_.prepare.end(), agents_.prepare.begin(), agents_.prepare.end());
        plan_.ops.insert(plan_.ops.end(), agents_.ops.begin(), agents_.ops.end());
        plan_.env = agents_.env;
    }

    void writable(const fs::path& p) {
        // What the agents' part lays itself stays as it laid it.
        for (const auto& c : agents_.claimed)
            if (within(p, c)) return;
        const MountOp* op = layer(p);
        // The same real path laid read-only becomes writable in its place; what the plan laid
        // exactly there on purpose (the private /tmp, /dev, cache, an agent's folder) stays.
        if (op && op->target == p && op->kind == Kind::ReadOnlyBind && op->source == p) {
            auto* here = const_cast<MountOp*>(op);
            here->kind = Kind::Bind;
            here->purpose = Purpose::Writable;
            return;
        }
        if (op && op->target == p) return;
        if (op && op->kind == Kind::Bind && identity(p)) return;
        bind(p, true, Purpose::Writable);
    }

    // Read-only where the real `p` would be writable; `show` also where it is not in sight.
    void read_only(const fs::path& p, bool show) {
        if (p == "/" || p == facts_.home) return;
        const MountOp* op = layer(p);
        // Not in sight, or in one of the container's own folders: shown as it is, read-only.
        if (!op || (op->kind != Kind::Bind && op->kind != Kind::ReadOnlyBind)) {
            if (show) bind(p, false, Purpose::ReadOnly);
            return;
        }
        if (op->kind != Kind::Bind) return;
        if (MountOp* here = laid_at(p)) {
            here->kind = Kind::ReadOnlyBind;
            if (here->purpose == Purpose::Writable || here->purpose == Purpose::AgentState) here->purpose = Purpose::ReadOnly;
            return;
        }
        hold_in_place(p);
        mount_point(p, is_folder(p));
        const fs::path source = *host_source(p);
        add({Kind::ReadOnlyBind, p, source, 0, source == p ? Purpose::ReadOnly : Purpose::Own});
    }

    // Read-only where a confined process could change it (it stays the user's); nothing where it
    // is out of sight already or read-only.
    void pin(const fs::path& p) {
        if (writable_now(p) && identity(p)) read_only(p, false);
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
            add({Kind::Tmpfs, p, {}, 0700, Purpose::Hidden});
            control_folders_.push_back(p);
            return;
        }
        const fs::path empty = facts_.private_dir / (folder ? "empty-folder" : "empty-file");
        if (!covers_made_[folder]) {
            prepare({empty, folder, folder ? 0500u : 0u});
            covers_made_[folder] = true;
        }
        if (MountOp* here = laid_at(p)) {
            *here = {Kind::ReadOnlyBind, p, empty, 0, Purpose::Hidden};
            return;
        }
        add({Kind::ReadOnlyBind, p, empty, 0, Purpose::Hidden});
    }

    // A protected name that does not exist cannot be covered without making it on the user's disk,
    // and must not be made there by the command either: where it would be made in the home's
    // configuration (not in a root, whose folders stay the user's work), the nearest folder that
    // exists gets a view of its own, as the home's top level has one, if it is writable when the
    // plan reaches it.
    std::optional<fs::path> view_candidate(const fs::path& missing) const {
        const fs::path& home = facts_.home;
        if (home.empty()) return std::nullopt;
        const std::string rel = within(missing, home) ? beneath(missing, home) : std::string();
        if (rel.empty() || rel.front() != '.') return std::nullopt;
        fs::path folder = missing.parent_path();
        while (folder != home && !folder_there(folder)) folder = folder.parent_path();
        if (folder == home || !folder_there(folder) || folder == facts_.cwd) return std::nullopt;
        // What the agents lay is theirs to keep.
        for (const auto& a : agents_.ops)
            if (within(folder, a.target)) return std::nullopt;
        return folder;
    }

    // Whether `folder` is a folder (not a link), looked up once: the missing names of a profile
    // mostly share their folders.
    bool folder_there(const fs::path& folder) const {
        auto [at, fresh] = folders_seen_.try_emplace(folder.native(), false);
        if (fresh) {
            struct stat st{};
            at->second = ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        return at->second;
    }

    void view_if_writable(const fs::path& folder) {
        const MountOp* op = layer(folder);
        if (op && op->kind == Kind::Bind && identity(folder)) view(folder);
    }

    // `folder` as the sandbox's own, kept with its other folders: each real entry laid on it
    // writable, where a name made new stays.
    void view(const fs::path& folder) {
        const fs::path own = facts_.private_dir / "views" / beneath(folder, facts_.home);
        mount_point(folder, true);
        prepare({own});
        if (MountOp* here = laid_at(folder))
            *here = {Kind::Bind, folder, own, 0, Purpose::Own};
        else
            add({Kind::Bind, folder, own, 0, Purpose::Own});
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
                if (auto target = fs::read_symlink(at, ec); !ec)
                    prepare({.path = own / name, .folder = false, .mode = 0, .link_to = target, .stands_for = at});
            } else if (type == DT_DIR || type == DT_REG) {
                prepare({.path = own / name, .folder = type == DT_DIR, .mode = type == DT_DIR ? 0700u : 0600u, .stands_for = at});
                add({Kind::Bind, at, at, 0, Purpose::Writable});
            }
        }
    }

    // What the home's links lead to, laid by the rule of where they lead and never wider than the
    // link's own entry: a link at the top of the home (a dotfile manager's) leads to a real place
    // that is read-only where the entry is, laid where it is out of sight; a link in a dot-folder
    // (two levels down) whose target lies where the command may write is pinned there. What the
    // agents' part lays is its own; the user's caches hold nothing run through a link.
    void keep_link_targets(bool home_writable) {
        const fs::path& home = facts_.home;
        std::set<fs::path> kept;
        auto agents_place = [&](const fs::path& p) {
            return std::any_of(agents_.places.begin(), agents_.places.end(), [&](const fs::path& a) { return within(p, a); });
        };
        for (const auto& entry : facts_.home_entries) {
            if (entry.kind != HomeEntry::Kind::Link || entry.target.empty() || entry.name == ".cache") continue;
            const fs::path& target = entry.target;
            if (agents_place(target) || !kept.insert(target).second || within(home, target)) continue;
            // The link's entry as the home lays it: the user's work writable under a home root, the
            // rest read-only but where the policy opens the entry itself.
            const bool write = (home_writable && !hidden_name(entry.name)) || opened(home / entry.name);
            if (!layer(target))
                bind(target, write, write ? Purpose::Writable : Purpose::ReadOnly);
            else if (!write)
                pin(target);
        }
        auto check = [&](const fs::path& link) {
            const fs::path target = real_path(link);
            if (target.empty() || agents_place(target) || !kept.insert(target).second) return;
            pin(target);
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
            const fs::path at = entry.kind == HomeEntry::Kind::Link ? entry.target : home / entry.name;
            if (at.empty() || agents_place(at)) continue;
            const MountOp* op = layer(at);
            if (!op || op->kind != Kind::ReadOnlyBind) continue;  // writable or the agents': nothing to keep
            if (is_folder(at)) scan(at, 2, scan);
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
            for (const auto& socket : at[i]) ops.push_back({Kind::ReadOnlyBind, socket, empty, 0, Purpose::Hidden});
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
                    if (auto p = real_path(f.path); !p.empty()) allowed.push_back(p);
            }
        }
        if (!denied) return;
        for (const char* folder : kLibraryFolders)
            if (auto p = real_path(folder); !p.empty()) allowed.push_back(p);
        for (const auto& p : allowed)
            if (std::find(plan_.exec_allowed.begin(), plan_.exec_allowed.end(), p) == plan_.exec_allowed.end())
                plan_.exec_allowed.push_back(p);
    }

    const HostFacts& facts_;
    const AgentHome& agents_;
    ContainerPlan plan_;
    std::vector<fs::path> areas_;
    std::vector<fs::path> written_writable_;  // the policy's writable paths, as written
    std::vector<PathRule> rules_;
    std::vector<fs::path> missing_protected_;
    std::vector<std::string> notes_;
    bool reads_everything_ = false;
    mutable std::map<std::string, bool> folders_seen_;
    bool covers_made_[2] = {false, false};
    std::vector<fs::path> control_folders_;  // denied, but holding the control socket
};

}  // namespace

ContainerPlan plan_container(const Profile& profile, const HostFacts& facts, const AgentHome& agents) {
    return Planner(facts, agents).run(profile);
}

std::vector<fs::path> hidden_paths(const Profile& profile) {
    std::vector<fs::path> out;
    for (const auto& r : profile.rules) {
        if (r.action != Action::Deny || !rules_of(r).read) continue;
        for (const auto& f : r.filters)
            if (const auto found = look_up(f.path, true, [](const fs::path&) { return false; }); !found.real.empty())
                out.push_back(found.real);
    }
    return out;
}

}  // namespace kessa::sandbox
