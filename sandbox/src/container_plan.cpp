// The container's plan: which operation lays what where, in order. Planned from the host as it is
// at this start: every path is looked up once, links followed but never one lying where a sandbox
// writes when it would widen what is laid, and laid by its real path. Under the home folder a
// write reaches the user's files only in the root, the read-write paths the user added and the
// agents' state; everywhere else the home shows the user's files with every write kept apart.
#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string_view>

#include <dirent.h>  // DT_ values
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agents_plan.hpp"
#include "kessa/base/fd.hpp"
#include "kessa/base/path_within.hpp"
#include "kessa/core/sandbox_defaults.hpp"
#include "kessa/sandbox/container.hpp"
#include "plan_builder.hpp"
#include "walker.hpp"

namespace kessa::sandbox {
namespace fs = std::filesystem;

namespace {

using Kind = MountOp::Kind;
using Purpose = MountOp::Purpose;

bool within(const fs::path& inner, const fs::path& outer) { return base::lies_within(inner, outer); }

std::size_t depth(const fs::path& p) { return static_cast<std::size_t>(std::count(p.native().begin(), p.native().end(), '/')); }

bool hidden_name(std::string_view name) { return !name.empty() && name[0] == '.'; }

// The shells' and tools' histories in the home: a confined shell keeps its own, seeded from the
// user's at its first write and kept across its workspace's restarts whatever the user's does.
constexpr const char* kHistories[] = {".bash_history", ".zsh_history", ".histfile",          ".python_history",
                                      ".node_repl_history", ".psql_history", ".sqlite_history", ".mysql_history",
                                      ".lesshst"};

// What a policy path asks for, as far as a view of the file system can give it.
struct PathRule {
    enum class Access { ReadWrite, KeptApart, ReadOnly, WriteDenied, Denied };
    Access access;
    fs::path path;  // its real path
    bool through_area = false;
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
// How many entries the look for links reads in each of the home's dot-folders at the most.
constexpr int kMostScanned = 4096;
// How many listening sockets of one folder are covered one by one; past them the folder is laid over.
constexpr std::size_t kFewSockets = 8;

class Planner {
public:
    explicit Planner(const HostFacts& facts) : facts_(facts), b_(facts, others(facts)) {}

    ContainerPlan run(const Profile& profile) {
        if (std::find(facts_.recorded_areas.begin(), facts_.recorded_areas.end(), fs::path("/")) != facts_.recorded_areas.end())
            b_.note("more sandboxes than a start reads the places of: no link outside the home's own entries is followed");
        writable_areas(profile);
        read_profile(profile);
        b_.plan.own = facts_.private_dir;
        lay(profile);
        return std::move(b_.plan);
    }

private:
    static WritableAreas others(const HostFacts& facts) {
        WritableAreas areas(facts.home);
        for (const auto& area : facts.recorded_areas) areas.add(area);
        return areas;
    }

    // --- the profile's paths, looked up on this host ---------------------------------------------

    // A read-write path the defaults list under the home: the user's files shown, the writes kept.
    // Told by what the path is, not how it is spelt (the home through a link, a trailing slash,
    // "." and ".."): its real path against those of the defaults in the real home.
    bool kept_apart_default(const std::string& written) {
        if (facts_.home.empty()) return false;
        if (defaults_.empty())
            for (std::string_view suffix : core::sandbox_defaults::kHomeReadWrite)
                defaults_.push_back(real_or_missing(facts_.home.string() + std::string(suffix)));
        const fs::path real = real_or_missing(written);
        return !real.empty() && std::find(defaults_.begin(), defaults_.end(), real) != defaults_.end();
    }
    static fs::path real_or_missing(const std::string& text) {
        const Found found = resolve(text, WritableAreas(), Links::Any);
        return found.real.empty() ? found.missing : found.real;
    }

    // Where this profile lets a confined process write for real: a link lying there may be its.
    void writable_areas(const Profile& profile) {
        for (const auto& r : profile.rules) {
            if (r.action != Action::Allow || !rules_of(r).write) continue;
            for (const auto& f : r.filters) {
                if (f.path.empty() || f.path[0] != '/') continue;
                if (kept_apart_default(f.path)) continue;
                const fs::path written = fs::path(f.path).lexically_normal();
                b_.areas.add(written);
                mine_.push_back(written);
                if (const fs::path real = real_path(written); !real.empty() && real != written) {
                    b_.areas.add(real);
                    mine_.push_back(real);
                }
            }
        }
    }

    // A path in the home whose first name the home's top level does not hold (where it was listed
    // whole): not there, with no call to ask. Most of a profile's names in the home (the
    // secrets it denies, the shells' files it keeps) are not there.
    bool not_in_home(const std::string& path) const {
        const std::string& home = facts_.home.native();
        if (home.empty() || home == "/" || !facts_.home_listed || !base::path_detail::folded(path) ||
            path.size() <= home.size() + 1 || path.compare(0, home.size(), home) != 0 || path[home.size()] != '/')
            return false;
        const std::string_view rest = std::string_view(path).substr(home.size() + 1);
        const std::string_view first = rest.substr(0, rest.find('/'));
        const auto& entries = facts_.home_entries;
        const auto it = std::lower_bound(entries.begin(), entries.end(), first,
                                         [](const HomeEntry& e, std::string_view name) { return e.name < name; });
        return it == entries.end() || it->name != first;
    }

    // Each profile path looked up once: a widening one never through a link in an area; a
    // narrowing one through any (it can only take away).
    void read_profile(const Profile& profile) {
        std::map<std::pair<std::string, bool>, Found> seen;
        for (const auto& r : profile.rules) {
            const auto [read, write] = rules_of(r);
            if (!read && !write) continue;
            for (const auto& f : r.filters) {
                PathRule::Access access;
                if (r.action == Action::Allow)
                    access = !write ? PathRule::Access::ReadOnly
                             : kept_apart_default(f.path) ? PathRule::Access::KeptApart
                                                                                       : PathRule::Access::ReadWrite;
                else
                    access = read ? PathRule::Access::Denied : PathRule::Access::WriteDenied;
                const bool widens = access == PathRule::Access::ReadWrite || access == PathRule::Access::KeptApart;
                auto [at, fresh] = seen.try_emplace({f.path, widens});
                if (fresh && not_in_home(f.path)) at->second.missing = f.path;
                else if (fresh) at->second = resolve(f.path, b_.areas, widens ? Links::OutsideAreas : Links::Any);
                const Found& found = at->second;
                if (r.action == Action::Allow && read && f.kind == Filter::Kind::Subpath && f.path == "/") reads_everything_ = true;
                if (!found.real.empty()) {
                    rules_.push_back({access, found.real, found.through_area});
                } else if (!found.stopped.empty() && widens) {
                    b_.note(fmt::format("{} is not laid writable: {} on its way is a link where a sandbox writes, and is not "
                                        "followed",
                                        f.path, found.stopped.string()));
                } else if (!found.not_a_folder.empty() && r.action == Action::Allow) {
                    b_.note(fmt::format("{} cannot exist: {} is not a folder", f.path, found.not_a_folder.string()));
                }
            }
        }
    }

    // --- laying it ---------------------------------------------------------------------------------

    void lay(const Profile& profile) {
        const fs::path& home = facts_.home;
        // A writable rule at or above the home folder makes its non-hidden entries the user's work,
        // writable; one strictly above is laid first, beneath the system's folders. One in the
        // container's own /tmp, /var or /run is laid after them.
        auto above_home = [&](const PathRule& r) {
            return r.access == PathRule::Access::ReadWrite && !home.empty() && within(home, r.path);
        };
        auto in_private_folder = [](const fs::path& p) {
            return std::any_of(std::begin(kPrivateFolders), std::end(kPrivateFolders), [&](const char* f) { return within(p, f); });
        };
        const bool home_writable = std::any_of(rules_.begin(), rules_.end(), above_home);
        for (const auto& r : rules_)
            if (above_home(r) && r.path != home && !in_private_folder(r.path)) b_.writable(r.path);
        system();
        if (reads_everything_) other_top_folders();
        for (const auto& r : rules_)
            if (above_home(r) && r.path != home && in_private_folder(r.path)) b_.writable(r.path);
        if (!home.empty()) home_view(home_writable);

        // The profile's own paths, shallow before deep so that a deeper one lays over: a read-only
        // entry stays read-only inside a writable root, a writable one beneath a read-only folder
        // is writable.
        std::vector<const PathRule*> layered;
        for (const auto& r : rules_)
            if (r.access != PathRule::Access::Denied && !above_home(r)) layered.push_back(&r);
        std::stable_sort(layered.begin(), layered.end(),
                         [](const PathRule* a, const PathRule* b) { return depth(a->path) < depth(b->path); });
        for (const PathRule* r : layered) {
            switch (r->access) {
            case PathRule::Access::ReadWrite: b_.writable(r->path); break;
            case PathRule::Access::KeptApart:
                // Where the home's view does not show it so already and nothing was laid there on
                // purpose (the sandbox's own cache).
                if (const MountOp* op = b_.layer(r->path); !shown_kept_apart(r->path) && !(op && op->target == r->path))
                    b_.kept_apart(r->path);
                break;
            case PathRule::Access::ReadOnly: b_.read_only(r->path, !r->through_area); break;
            case PathRule::Access::WriteDenied: b_.pin(r->path); break;
            case PathRule::Access::Denied: break;
            }
        }
        const fs::path root = real_path(facts_.root);
        std::vector<fs::path> working{root};
        const fs::path cwd = real_path(facts_.cwd);
        if (!cwd.empty() && !root.empty() && within(cwd, root) && cwd != root) working.push_back(cwd);
        // The agents' folders laid live where an agent runs git too: gemini keeps a git repository of
        // each project's checkpoints in its folder of the project, which the user's gemini runs git in.
        std::vector<fs::path> places = mine_;
        if (!home.empty()) {
            home_link_targets(home_writable);
            for (auto& p : lay_agents_state(b_, working)) places.push_back(std::move(p));
            dot_folder_links();
        }
        hold_repositories(b_, places);
        if (!home.empty()) keep_named_programs(b_, root);
        for (const auto& r : rules_)
            if (r.access == PathRule::Access::Denied) cover(r.path);
        // Every root's own folder out of sight, this one's included, and held in its place.
        if (!facts_.private_parent.empty() && b_.layer(facts_.private_parent)) {
            b_.hold_in_place(facts_.private_parent);
            b_.add({Kind::Tmpfs, facts_.private_parent, {}, 0700, Purpose::Hidden});
        }

        for (const auto& folder : facts_.socket_folders)
            if (b_.identity(folder)) b_.add({Kind::Tmpfs, folder, {}, 0700, Purpose::Hidden});
        if (!facts_.runtime_dir.empty() && !b_.identity(facts_.runtime_dir))
            b_.add({Kind::Dir, facts_.runtime_dir, {}, 0700, Purpose::Scratch});
        // Laid where it does not show through a bind: a socket is not reached through an overlay.
        if (const auto control = control_socket(); control && !(b_.identity(*control) && b_.layer(*control)->kind != Kind::Overlay))
            b_.add({Kind::Bind, *control, *control, 0, Purpose::Control});
        for (const auto& folder : control_folders_) b_.add({Kind::RemountReadOnly, folder});
        cover_sockets();

        b_.plan.private_network = denies_network(profile);
        b_.plan.exec_allowed = exec_allowed_by(profile);
        drop_hidden();
        b_.plan.home = home;
        // Where this sandbox writes for real, for every later start of any sandbox to know.
        b_.plan.areas_file = facts_.areas_file;
        b_.plan.areas = mine_;
        for (const auto& op : b_.plan.ops)
            if (op.kind == Kind::Bind && op.source == op.target && op.purpose == Purpose::AgentState)
                b_.plan.areas.push_back(op.target);
        // The command starts in the working folder only where that lies in the root: a folder the
        // command's shell reported last is its to choose, and is never planned from.
        b_.plan.chdir = !cwd.empty() && !root.empty() && within(cwd, root) && b_.identity(cwd) ? cwd
                        : !root.empty() && b_.identity(root)                                   ? root
                        : !home.empty()                                                        ? home
                                                                                               : fs::path("/");
    }

    // Whether `p` shows already as the user has it with its writes kept apart.
    bool shown_kept_apart(const fs::path& p) const {
        const MountOp* op = b_.layer(p);
        return op && op->kind == Kind::Overlay && b_.identity(p);
    }

    void system() {
        // Each as this system has it: a folder read-only, a link (merged /usr) as the same link.
        for (const auto& names : {std::span<const char* const>(kSystemFolders), std::span<const char* const>(kTopLinks)})
            for (const char* name : names) {
                std::error_code ec;
                const auto st = fs::symlink_status(name, ec);
                if (fs::is_symlink(st))
                    b_.add({Kind::Symlink, name, fs::read_symlink(name, ec)});
                else if (fs::is_directory(st))
                    b_.add({Kind::ReadOnlyBind, name, name, 0, Purpose::System});
            }
        b_.add({Kind::Dev, "/dev"});
        b_.add({Kind::Proc, "/proc"});
        b_.add({Kind::Tmpfs, "/tmp", {}, 01777, Purpose::Scratch});
        b_.add({Kind::Tmpfs, "/var", {}, 0755, Purpose::Scratch});
        b_.add({Kind::Dir, "/var/tmp", {}, 01777, Purpose::Scratch});
        b_.add({Kind::Tmpfs, "/run", {}, 0755, Purpose::Scratch});
    }

    // A profile that reads everything: the host's other top-level folders (/srv, /mnt, /home...)
    // read-only, as the system's are.
    void other_top_folders() {
        for (const auto& folder : top_folders())
            if (!b_.layer(folder)) b_.add({Kind::ReadOnlyBind, folder, folder, 0, Purpose::ReadOnly});
    }

    // The home as the user has it, every write kept apart as the sandbox's own (new names at its
    // top level, changes to its files), a cache of the sandbox's own, and under a home root the
    // non-hidden entries, the user's work, writable.
    void home_view(bool home_writable) {
        const fs::path& home = facts_.home;
        b_.kept_apart(home);
        b_.own_folder(home / ".cache", b_.own("cache"));
        if (const MountOp* top = b_.layer(home); top && top->kind == Kind::Overlay)
            for (const char* name : kHistories) b_.plan.kept_once.push_back(top->upper / name);
        if (!home_writable) return;
        for (const auto& entry : facts_.home_entries)
            if (!hidden_name(entry.name) && (entry.kind == HomeEntry::Kind::Folder || entry.kind == HomeEntry::Kind::File))
                b_.writable(home / entry.name);
        if (facts_.home_entries.size() >= kMostHomeEntries)
            b_.note(fmt::format("the home folder holds more than {} entries: those past them are shown with their writes "
                                "kept apart",
                                kMostHomeEntries));
    }

    // Where the home's top-level links lead, laid as the link's own entry is: out of sight, a
    // dot-entry's target is shown with its writes kept apart (a folder) or read-only (a file), any
    // other's read-only, or writable as the user's work under a home root; where the target lies
    // in this sandbox's writable places, a dot-entry's is kept the same way there.
    void home_link_targets(bool home_writable) {
        const fs::path& home = facts_.home;
        for (const auto& entry : facts_.home_entries) {
            if (entry.kind != HomeEntry::Kind::Link || entry.name == ".cache") continue;
            const Found found = resolve((home / entry.name).string(), b_.areas);
            if (!found.stopped.empty() && hidden_name(entry.name))
                b_.note(fmt::format("~/{} leads through {}, a link where a sandbox writes: it is not followed", entry.name,
                                    found.stopped.string()));
            const fs::path& target = found.real;
            if (target.empty() || target == home || within(home, target)) continue;
            const bool hidden = hidden_name(entry.name), folder = PlanBuilder::is_folder(target);
            if (!b_.identity(target)) {
                if (hidden && folder) b_.kept_apart(target);
                else if (!hidden && home_writable) b_.writable(target);
                else b_.read_only(target, true);
            } else if (hidden && b_.writes_reach(target)) {
                if (folder) b_.kept_apart(target);
                else b_.read_only(target, false);
            }
        }
    }

    // Links in the home's dot-folders (two levels down, a dotfile manager's) whose target lies where
    // this sandbox writes for real: the target kept as the link's place is, apart or read-only.
    // What a sandbox writes is skipped (its links may be a sandbox's, and its names must not spend
    // a bound), and each dot-folder has its own bound: one it reaches leaves links unseen, which
    // may lead anywhere this sandbox writes, so those places are laid read-only.
    void dot_folder_links() {
        auto keep = [&](const fs::path& link) {
            const Found found = resolve(link.string(), b_.areas);
            if (found.real.empty() || !b_.writes_reach(found.real)) return;
            if (PlanBuilder::is_folder(found.real)) b_.kept_apart(found.real);
            else b_.read_only(found.real, false);
        };
        std::vector<std::string> cut;
        for (const auto& entry : facts_.home_entries) {
            if (!hidden_name(entry.name) || entry.name == ".cache" || entry.kind != HomeEntry::Kind::Folder) continue;
            int budget = kMostScanned;
            auto scan = [&](const fs::path& folder, int levels, auto& self) -> bool {
                if (sandbox_writes(folder)) return true;
                const base::Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!fd.valid()) return true;
                const auto entries = entries_in(fd.get(), static_cast<std::size_t>(budget) + 1, true);
                const std::size_t looked = std::min(entries.size(), static_cast<std::size_t>(budget));
                budget -= static_cast<int>(entries.size());
                std::vector<fs::path> subfolders;
                for (std::size_t i = 0; i < looked; ++i) {
                    const Entry& e = entries[i];
                    unsigned char type = e.type;
                    struct stat st {};
                    if (type == DT_UNKNOWN && ::fstatat(fd.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
                    if (type == DT_LNK) keep(folder / e.name);
                    else if (type == DT_DIR && levels > 1) subfolders.push_back(folder / e.name);
                }
                if (budget < 0) return false;
                for (const auto& sub : subfolders)
                    if (!self(sub, levels - 1, self)) return false;
                return true;
            };
            if (!scan(facts_.home / entry.name, 2, scan)) cut.push_back("~/" + entry.name);
        }
        if (cut.empty()) return;
        b_.note(fmt::format("more than {} entries in the first two levels of {}: a link among those not looked at may "
                            "lead where this sandbox writes, so those places are laid read-only",
                            kMostScanned, fmt::join(cut, ", ")));
        std::vector<fs::path> writable;
        for (const auto& op : b_.plan.ops)
            if (op.kind == Kind::Bind && op.purpose == Purpose::Writable && op.source == op.target) writable.push_back(op.target);
        for (const auto& p : writable) b_.read_only(p, false);
    }

    // Whether a sandbox writes at `p` for real: an area, or where an agent's state is carried to.
    // An agent's state folder kept per project is skipped too: it holds only state, and every
    // project's (the user's alone may be thousands of names), so that none spends a bound.
    bool sandbox_writes(const fs::path& p) const {
        if (b_.areas.holds(p)) return true;
        if (std::any_of(b_.plan.projects.begin(), b_.plan.projects.end(),
                        [&](const ProjectState& s) { return within(p, s.agent / s.entry); }))
            return true;
        return std::any_of(b_.plan.carried.begin(), b_.plan.carried.end(), [&](const CarriedState& c) {
            return std::any_of(c.entries.begin(), c.entries.end(), [&](const CarriedState::Entry& e) {
                return e.folder && within(p, c.real / e.path);
            });
        });
    }

    // A denied path in sight covered by an empty folder or file (which nobody may open, root
    // included: no capability is left), its sockets with it.
    void cover(const fs::path& p) {
        if (!b_.identity(p)) return;
        // The application's own folder holds its control socket, which stays reachable: an empty
        // folder of the container's own there, made read-only once the socket is laid in it.
        if (const auto control = control_socket(); control && within(*control, p) && PlanBuilder::is_folder(p)) {
            b_.hold_in_place(p);
            b_.add({Kind::Tmpfs, p, {}, 0700, Purpose::Hidden});
            control_folders_.push_back(p);
            return;
        }
        b_.cover(p);
    }

    // The application's control socket, found without following a link where a sandbox writes:
    // one planted there would lay whatever socket it leads to.
    std::optional<fs::path> control_socket() {
        if (!facts_.control_socket) return std::nullopt;
        if (!control_) {
            const Found found = resolve(facts_.control_socket->string(), b_.areas);
            if (!found.stopped.empty())
                b_.note(fmt::format("the control socket {} is not reachable: {} on its way is a link where a sandbox writes",
                                    facts_.control_socket->string(), found.stopped.string()));
            control_ = !found.real.empty() && PlanBuilder::is_socket(found.real) ? found.real : fs::path();
        }
        if (control_->empty()) return std::nullopt;
        return *control_;
    }

    // Every listening socket of the host still in sight through a bind (an overlay reaches none:
    // connecting needs the socket's own inode), covered by an empty file: a read-only mount does
    // not stop connecting to one. A folder holding more than a few is laid over whole instead, its
    // writes kept apart, so that sockets cost a mount a folder rather than one each; what the plan
    // laid in that folder is laid again over it.
    void cover_sockets() {
        const auto control = control_socket();
        for (const auto& [folder, names] : facts_.sockets) {
            if (names.size() <= kFewSockets) {
                for (const auto& name : names) {
                    const fs::path socket = folder / name;
                    if (control && socket == *control) continue;
                    const MountOp* op = b_.layer(socket);
                    if (!op || op->kind == Kind::Overlay || !b_.identity(socket) || !PlanBuilder::is_socket(socket)) continue;
                    b_.add({Kind::ReadOnlyBind, socket, b_.empty(false), 0, Purpose::Hidden});
                }
                continue;
            }
            const MountOp* op = b_.layer(folder);
            if (!op || op->kind == Kind::Overlay || !b_.identity(folder)) continue;
            const std::size_t from = static_cast<std::size_t>(op - b_.plan.ops.data()) + 1, to = b_.plan.ops.size();
            const bool writable = op->kind == Kind::Bind;
            const fs::path shown_at = op->target;
            const Purpose purpose = op->purpose;
            // The folders between the writable mount and this one each a mount of its own, so that it
            // stays in its place; what was laid in the highest of them is laid again.
            fs::path top = folder;
            if (writable) {
                std::vector<fs::path> between;
                for (fs::path a = folder.parent_path(); a != shown_at && within(a, shown_at); a = a.parent_path())
                    if (b_.layer(a)->target != a) between.push_back(a);
                if (!between.empty()) top = between.back();
                for (auto it = between.rbegin(); it != between.rend(); ++it) b_.add({Kind::Bind, *it, *it, 0, purpose});
            }
            if (auto apart = b_.apart(folder)) {
                b_.add(std::move(*apart));
                if (writable)
                    b_.note(fmt::format("{} holds {} listening sockets: it is shown with its writes kept apart, out of "
                                        "their reach",
                                        folder.string(), names.size()));
                else
                    b_.add({Kind::RemountReadOnly, folder});
            } else {
                b_.add({Kind::Tmpfs, folder, {}, 0700, Purpose::Hidden});
                b_.note(fmt::format("{} holds {} listening sockets and cannot be shown with its writes kept apart: it "
                                    "shows empty",
                                    folder.string(), names.size()));
            }
            b_.relay(top, from, to);
        }
    }

    // An operation that a later one lays over whole (at its target or above it) shows nothing in
    // the finished view: left out, since every mount costs the start. From the last back, each
    // target looked up with its folders among the later ones that cover.
    void drop_hidden() {
        auto covers = [](const MountOp& op) {
            return op.kind != Kind::Dir && op.kind != Kind::Symlink && op.kind != Kind::RemountReadOnly;
        };
        auto& ops = b_.plan.ops;
        std::set<std::string, std::less<>> covered;
        std::vector<bool> hidden(ops.size(), false);
        for (std::size_t i = ops.size(); i-- > 0;) {
            std::string target = base::path_detail::folded_text(ops[i].target);
            // The target and each folder above it, as text: folded, a parent is what comes before
            // the last slash.
            auto parent = [](std::string_view a) {
                const std::size_t slash = a.rfind('/');
                return slash == std::string_view::npos ? std::string_view() : a.substr(0, slash == 0 ? 1 : slash);
            };
            for (std::string_view a = target;; a = parent(a)) {
                if (covered.contains(a)) {
                    hidden[i] = true;
                    break;
                }
                if (a == "/" || a.empty()) break;
            }
            if (covers(ops[i])) covered.insert(std::move(target));
        }
        std::vector<MountOp> kept;
        kept.reserve(ops.size());
        for (std::size_t i = 0; i < ops.size(); ++i)
            if (!hidden[i]) kept.push_back(std::move(ops[i]));
        ops = std::move(kept);
    }

    const HostFacts& facts_;
    PlanBuilder b_;
    std::vector<fs::path> mine_;  // this profile's writable paths, as written and real
    std::vector<fs::path> defaults_;  // the real paths of the defaults kept apart
    std::vector<PathRule> rules_;
    bool reads_everything_ = false;
    std::vector<fs::path> control_folders_;  // denied, but holding the control socket
    std::optional<fs::path> control_;
};

}  // namespace

ContainerPlan plan_container(const Profile& profile, const HostFacts& facts) { return Planner(facts).run(profile); }

bool denies_network(const Profile& profile) {
    bool denied = false;
    for (const auto& r : profile.rules)
        if (r.names(Operation::Network)) denied = r.action == Action::Deny;
    return denied;
}

// Strict enforcement: a blanket deny of executing, then the folders allowed; the library folders
// too, where the dynamic loader lives.
std::vector<fs::path> exec_allowed_by(const Profile& profile) {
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
    std::vector<fs::path> exec;
    if (!denied) return exec;
    for (const char* folder : kLibraryFolders)
        if (auto p = real_path(folder); !p.empty()) allowed.push_back(p);
    for (const auto& p : allowed)
        if (std::find(exec.begin(), exec.end(), p) == exec.end()) exec.push_back(p);
    return exec;
}

ContainerPlan plan_joining(const Profile& profile, const HostFacts& places) {
    ContainerPlan plan;
    plan.own = places.private_dir;
    plan.home = places.home;
    plan.private_network = denies_network(profile);
    plan.exec_allowed = exec_allowed_by(profile);
    // Entered inside the view, where it may show otherwise or not at all: the launch then starts
    // in the home, else in "/".
    const fs::path root = real_path(places.root), cwd = real_path(places.cwd);
    plan.chdir = !cwd.empty() && !root.empty() && within(cwd, root) ? cwd : root;
    return plan;
}

}  // namespace kessa::sandbox
