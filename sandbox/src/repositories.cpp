// Every repository the user's git may enter from where a sandbox writes, found by a bounded walk:
// held at the start, checked at the end. Git takes settings and hooks from whatever a .git file
// or a commondir names, and enters every submodule and worktree folder, so each of those is a
// repository of its own here.
#include "kessa/sandbox/repositories.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <set>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include "agents_plan.hpp"
#include "kessa/base/fd.hpp"
#include "kessa/base/path_within.hpp"
#include "kessa/sandbox/container.hpp"
#include "walker.hpp"

namespace kessa::sandbox {

namespace {

namespace fs = std::filesystem;
using base::Fd;

// Each place the walk looks through: this many folders, this deep; a node_modules folder only
// to its packages (and scoped ones), where a package's own .git lies. Past the git folders'
// bound the rest is not looked at. What a bound left out is said.
constexpr std::size_t kMostFolders = 4096;
constexpr int kDeepest = 16;
constexpr int kPackagesDepth = 2;
constexpr std::size_t kMostGitFolders = 1024;
constexpr std::size_t kMostGitNames = 256;  // in a git folder, listed at once
// Settings read at the most: a larger file is moved aside whole.
constexpr std::size_t kMostSettings = 1 << 20;
constexpr std::size_t kMostAside = 256;

std::uint64_t fnv(std::string_view s, std::uint64_t hash = 0xcbf29ce484222325ull) {
    for (unsigned char c : s) hash = (hash ^ c) * 0x100000001b3ull;
    return hash;
}

// A regular file's first bytes, never through a link at its name (`file`: whether it is one).
std::string head_of(int at, const char* name, std::size_t most = kMostSettings, bool* file = nullptr) {
    const Fd fd(::openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    if (file) *file = true;
    return read_head(fd.get(), most);
}

// The path a pointer file names on its first line (after `prefix`), from `from`.
fs::path named(const std::string& text, std::string_view prefix, const fs::path& from) {
    if (!text.starts_with(prefix)) return {};
    std::string rest = text.substr(prefix.size());
    rest.erase(0, std::min(rest.size(), rest.find_first_not_of(" \t")));
    rest.erase(std::min(rest.size(), rest.find_first_of("\r\n")));
    if (rest.empty()) return {};
    return (fs::path(rest).is_absolute() ? fs::path(rest) : from / rest).lexically_normal();
}

// Each entry of a folder opened without following a link, and whether it is a folder (never a
// link to one); false where it is no such folder.
template <class Each>
bool each_entry(int at, const std::string& name, Each each) {
    const Fd folder(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return false;
    for (const auto& e : entries_in(folder.get(), SIZE_MAX, true)) {
        unsigned char type = e.type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            type = ::fstatat(folder.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                       ? (S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK)
                       : DT_LNK;
        }
        each(folder.get(), e.name, type);
    }
    return true;
}

// A folder named by its real path (normal, no link on the way), opened; none otherwise.
Fd open_without_links(const fs::path& path) {
    if (!base::path_detail::folded(path.native())) return Fd();
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return Fd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
}

struct GitFolder {
    fs::path path;
    std::string state;  // its identity and what it runs from, as the record keeps it
    fs::path via;       // the pointer that named it (a .git file, a commondir); empty for a .git folder
    // What git reads in it to run something, those there: config, config.worktree and commondir
    // (files), modules and worktrees (folders, laid whole).
    std::vector<std::string> parts;
    mode_t hooks = 0;                // what its hooks are (S_IFDIR), or 0 where there are none
};

// The git folders in reach of the places, and what the bounds left out.
class Finder {
public:
    explicit Finder(fs::path home) : home_(std::move(home)) {}

    std::vector<GitFolder> found;
    std::vector<std::string> left_out;

    Finder& run(const std::vector<fs::path>& places) {
        for (const auto& place : places) walk(place);
        if (too_many_) left_out.push_back(fmt::format("git folders past the first {} were not looked at", kMostGitFolders));
        return *this;
    }

private:
    struct Folder {
        fs::path path;
        int depth, deepest;
    };

    void walk(const fs::path& place) {
        std::deque<Folder> queue{{place, 0, kDeepest}};
        std::size_t looked = 0;
        bool too_deep = false;
        while (!queue.empty()) {
            if (++looked > kMostFolders) {
                left_out.push_back(fmt::format("{}: folders past the first {} were not looked at for repositories",
                                               place.string(), kMostFolders));
                return;
            }
            const Folder f = std::move(queue.front());
            queue.pop_front();
            std::vector<Folder> inner;
            int git_parts = 0;  // HEAD, objects and refs: a bare repository, entered as it is
            each_entry(AT_FDCWD, f.path.string(), [&](int folder, const std::string& name, unsigned char type) {
                if (name == ".git") {
                    if (type == DT_DIR) git_folder(f.path / name, {});
                    else if (type == DT_REG) git_folder(named(head_of(folder, ".git", 4096), "gitdir:", f.path), f.path / name);
                    return;
                }
                git_parts += (name == "HEAD" && type == DT_REG) || ((name == "objects" || name == "refs") && type == DT_DIR);
                if (type != DT_DIR) return;
                // The home's hidden entries show with every write kept apart: no sandbox writes them.
                if (f.depth == 0 && name[0] == '.' && place == home_) return;
                if (f.depth >= f.deepest) {
                    too_deep |= f.deepest == kDeepest;
                    return;
                }
                inner.push_back({f.path / name, f.depth + 1, name == "node_modules" ? f.depth + 1 + kPackagesDepth : f.deepest});
            });
            if (git_parts == 3) git_folder(f.path, {});
            else queue.insert(queue.end(), inner.begin(), inner.end());
        }
        if (too_deep)
            left_out.push_back(fmt::format("{}: folders deeper than {} were not looked at for repositories", place.string(), kDeepest));
    }

    void git_folder(const fs::path& named_path, const fs::path& via) {
        if (named_path.empty() || !named_path.is_absolute()) return;
        if (found.size() >= kMostGitFolders) {
            too_many_ = true;
            return;
        }
        // Known by its real path: a place is decided by what it is, never by how it is spelt. Most
        // are named by it already: opened without a link on the way, the name is the real one.
        fs::path path = named_path;
        Fd fd = open_without_links(named_path);
        if (!fd.valid()) {
            path = real_path(named_path);
            if (path.empty()) return;
            // Followed as git follows it: what it names is only held, never widened.
            fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        struct stat st {};
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return;
        const std::string identity = fmt::format("{}:{}", st.st_dev, st.st_ino);
        if (!seen_.insert(identity).second) return;
        // What git reads in it to run something, as one listing shows it (a look at each costs a
        // call, and a home holds hundreds of repositories).
        struct Seen {
            mode_t type = 0;  // 0: not there
            ino_t inode = 0;
        };
        std::map<std::string, Seen, std::less<>> seen;
        for (const char* name : {"config", "config.worktree", "hooks", "commondir", "modules", "worktrees"}) seen[name];
        auto look = [&](const std::string& name, Seen& into) {
            struct stat entry {};
            if (::fstatat(fd.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) into = {entry.st_mode & S_IFMT, entry.st_ino};
        };
        // A git folder a confined process filled with names is looked at name by name instead.
        if (const auto entries = entries_in(fd.get(), kMostGitNames + 1, true); entries.size() <= kMostGitNames) {
            for (const auto& e : entries)
                if (const auto it = seen.find(e.name); it != seen.end()) {
                    if (e.type != DT_UNKNOWN) it->second = {DTTOIF(e.type), e.inode};
                    else look(e.name, it->second);
                }
        } else {
            for (auto& [name, into] : seen) look(name, into);
        }
        // What of it a confined process could make where the start held nothing: a settings file
        // where none was (one there is read-only; the user's own edits outside are not its), another
        // hooks folder.
        std::string shape;
        std::vector<std::string> parts;
        for (const char* name : {"config", "config.worktree"}) {
            const Seen& there = seen[name];
            shape += there.type ? fmt::format("{:o} ", there.type) : "- ";
            if (there.type == S_IFREG) parts.emplace_back(name);
        }
        const Seen& hooks = seen["hooks"];
        shape += hooks.type ? fmt::format("{}:{:o}", hooks.inode, hooks.type) : "-";
        const std::size_t at = found.size();
        found.push_back({path, fmt::format("{} {:016x}", identity, fnv(shape)), via, {}, hooks.type});
        bool common = false;
        if (seen["commondir"].type)
            git_folder(named(head_of(fd.get(), "commondir", 4096, &common), "", path), path / "commondir");
        if (common) parts.emplace_back("commondir");
        const bool worktrees = seen["worktrees"].type && each_entry(fd.get(), "worktrees", [&](int, const std::string& name, unsigned char type) {
            if (type == DT_DIR) git_folder(path / "worktrees" / name, {});
        });
        if (seen["modules"].type && modules(path / "modules", 0)) parts.emplace_back("modules");
        if (worktrees) parts.emplace_back("worktrees");
        found[at].parts = std::move(parts);
    }

    // A submodule's name may hold slashes: its git folder is the first with a HEAD on the way down.
    bool modules(const fs::path& folder, int depth) {
        return each_entry(AT_FDCWD, folder.string(), [&](int at, const std::string& name, unsigned char type) {
            struct stat st {};
            if (type != DT_DIR) return;
            if (::fstatat(at, (name + "/HEAD").c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) git_folder(folder / name, {});
            else if (depth < 3) modules(folder / name, depth + 1);
        });
    }

    fs::path home_;
    std::set<std::string> seen_;
    bool too_many_ = false;
};

// The writable mount whose real folder shows at `p` (what writes there reach), if any: one look.
const MountOp* writes_through(const PlanBuilder& b, const fs::path& p) {
    const MountOp* shown = b.layer(p);
    return shown && shown->kind == MountOp::Kind::Bind && shown->source == shown->target ? shown : nullptr;
}

bool is(const fs::path& p, mode_t type) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

// A git folder this sandbox writes: what git runs from there read-only, objects, refs and the index
// left writable for add and commit. A hooks folder is made where missing, as git makes it; where
// it cannot be, the whole git folder is read-only. The folder itself is held in place (it cannot be
// renamed and made again); each part shows its real self already, so it is laid directly: a home
// of hundreds of repositories plans in a few milliseconds.
void hold(PlanBuilder& b, const GitFolder& g) {
    const fs::path& git = g.path;
    const MountOp* shown = writes_through(b, git);
    if (!shown) return;
    const MountOp writable = *shown;
    const fs::path hooks = git / "hooks";
    if (!g.hooks && ::faccessat(AT_FDCWD, git.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        b.read_only(git, false);
        b.note(fmt::format("{} is read-only: its hooks folder cannot be made ({})", git.string(), std::strerror(errno)));
        return;
    }
    std::vector<fs::path> parts;
    for (const auto& part : g.parts) parts.push_back(git / part);
    if (!g.hooks) b.prepare({hooks, true, 0755});
    if (!g.hooks || g.hooks == S_IFDIR) parts.push_back(hooks);
    if (parts.empty()) return;
    // Each folder from the writable mount down to the git folder a mount of its own: the last
    // laid over it is the writable one, so none of them is one yet.
    std::vector<fs::path> held;
    for (fs::path a = git; a != writable.target && base::lies_within(a, writable.target); a = a.parent_path()) held.push_back(a);
    for (auto it = held.rbegin(); it != held.rend(); ++it) b.add({MountOp::Kind::Bind, *it, *it, 0, writable.purpose});
    for (const auto& part : parts) b.add({MountOp::Kind::ReadOnlyBind, part, part, 0, MountOp::Purpose::ReadOnly});
}

void say(const std::string& note) {
    const std::string line = "kessa-sandbox-exec: note: " + note + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

// What a check moves aside, kept in the sandbox's own folder.
class Aside {
public:
    explicit Aside(const fs::path& own) : folder_(own / "repositories-aside") {}
    // The newest kMostAside kept: runs that make repositories by the thousand fill no disk.
    ~Aside() {
        auto at = count_ ? walker_.place_of(folder_ / "x", false) : base::Result<Place, std::string>(base::Err(std::string()));
        if (!at.ok()) return;
        std::vector<std::string> names = names_in(at->folder, 4 * kMostAside + static_cast<std::size_t>(count_));
        if (names.size() <= kMostAside) return;
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return std::strtoll(a.c_str(), nullptr, 10) < std::strtoll(b.c_str(), nullptr, 10);
        });
        for (std::size_t i = 0; i + kMostAside < names.size(); ++i) remove_tree(at->folder, names[i]);
    }

    // `name` in `git` moved into the sandbox's folder; where it cannot be (another file system),
    // renamed in place to a name git never reads. Where it went; empty when it stays.
    fs::path take(int git, const std::string& name) {
        const fs::path to = next(name);
        if (auto at = walker_.place_of(to); at.ok() && ::renameat(git, name.c_str(), at->folder, at->name.c_str()) == 0) return to;
        const std::string beside = fmt::format("{}.moved-aside-{}", name, std::time(nullptr));
        if (::renameat(git, name.c_str(), git, beside.c_str()) == 0) return beside;
        return {};
    }

    // A copy of `text` kept in the sandbox's folder.
    fs::path keep(const std::string& name, const std::string& text) {
        const fs::path to = next(name);
        auto at = walker_.place_of(to);
        if (!at.ok()) return {};
        const Fd fd(::openat(at->folder, at->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        return fd.valid() && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? to : fs::path();
    }

private:
    fs::path next(const std::string& name) { return folder_ / fmt::format("{}-{}-{}-{}", std::time(nullptr), ::getpid(), ++count_, name); }

    fs::path folder_;
    Walker walker_;
    int count_ = 0;
};

// Whether a hooks folder holds anything git would run (git's own samples it never runs).
bool runs_hooks(int git) {
    struct stat st {};
    if (::fstatat(git, "hooks", &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(st.st_mode)) return true;
    bool runs = false;
    std::size_t seen = 0;
    each_entry(git, "hooks", [&](int, const std::string& name, unsigned char) { runs |= ++seen > 4096 || !name.ends_with(".sample"); });
    return runs;
}

// A git folder made or changed while the sandbox ran: its hooks and the settings that run a
// program moved aside. One it cannot reach without a link has the pointer that named it moved.
void tidy(Aside& aside, Walker& walker, const GitFolder& g) {
    auto at = walker.place_of(g.path, false);
    Fd git(at.ok() ? ::openat(at->folder, at->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1);
    if (!git.valid()) {
        if (g.via.empty()) return;
        auto from = walker.place_of(g.via, false);
        if (const fs::path to = from.ok() ? aside.take(from->folder, from->name) : fs::path(); !to.empty())
            say(fmt::format("{} names {}, made or changed while the sandbox ran and not reached without a link: moved to {}",
                            g.via.string(), g.path.string(), to.string()));
        return;
    }
    struct stat st {};
    // One a confined process made unwritable is still the user's to tidy, where there is anything to.
    if (::fstat(git.get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & S_IRWXU) != S_IRWXU &&
        (runs_hooks(git.get()) || ::faccessat(git.get(), "config", F_OK, AT_SYMLINK_NOFOLLOW) == 0 ||
         ::faccessat(git.get(), "config.worktree", F_OK, AT_SYMLINK_NOFOLLOW) == 0))
        (void)::fchmod(git.get(), st.st_mode | S_IRWXU);
    std::vector<std::string> moved;
    if (runs_hooks(git.get()))
        if (const fs::path to = aside.take(git.get(), "hooks"); !to.empty()) moved.push_back("its hooks to " + to.string());
    for (const char* name : {"config", "config.worktree"}) {
        if (::fstatat(git.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const Fd fd(S_ISREG(st.st_mode) ? ::openat(git.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1);
        const std::string text = fd.valid() ? read_head(fd.get(), kMostSettings + 1) : std::string();
        std::string taken;
        const std::string kept = fd.valid() && text.size() <= kMostSettings ? harmless_settings(text, &taken) : std::string();
        if (fd.valid() && text.size() <= kMostSettings && taken.empty()) continue;
        // The harmless rest written beside it and renamed over it: git never reads half of one.
        const std::string temporary = std::string(".") + name + ".harmless";
        const Fd out(fd.valid() && text.size() <= kMostSettings
                         ? ::openat(git.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)
                         : -1);
        if (out.valid() && ::write(out.get(), kept.data(), kept.size()) == static_cast<ssize_t>(kept.size())) {
            const fs::path copy = aside.keep(name, text);
            if (::renameat(git.get(), temporary.c_str(), git.get(), name) == 0) {
                moved.push_back(fmt::format("what its {} runs to {}", name, copy.empty() ? "nowhere (not kept)" : copy.string()));
                continue;
            }
        }
        ::unlinkat(git.get(), temporary.c_str(), 0);
        if (const fs::path to = aside.take(git.get(), name); !to.empty()) moved.push_back(fmt::format("its {} to {}", name, to.string()));
    }
    if (!moved.empty()) {
        std::string list;
        for (const auto& m : moved) list += (list.empty() ? "" : "; ") + m;
        say(fmt::format("{}, a repository made or changed while the sandbox ran: moved {}", g.path.string(), list));
    }
}

}  // namespace

void hold_repositories(PlanBuilder& b, const std::vector<fs::path>& areas) {
    std::vector<fs::path> places;
    const fs::path& home = b.facts.home;
    auto add = [&](const fs::path& p) {
        if (writes_through(b, p) && is(p, S_IFDIR) && real_path(p) == p) places.push_back(p);
    };
    for (const auto& area : areas) {
        // Under a root at (or above) the home its top level is kept apart: the entries are the places.
        if (!home.empty() && base::lies_within(home, area) && !writes_through(b, home)) {
            for (const auto& entry : b.facts.home_entries)
                if (entry.kind == HomeEntry::Kind::Folder && entry.name[0] != '.') add(home / entry.name);
        } else {
            add(area);
        }
    }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end(), [](const fs::path& outer, const fs::path& inner) {
                     return base::lies_within(inner, outer);
                 }),
                 places.end());
    if (places.empty()) return;
    Finder finder(b.facts.home);
    finder.run(places);
    for (const auto& g : finder.found) hold(b, g);
    for (const auto& note : finder.left_out) b.note(note + " (a repository there is not held)");
    b.plan.repository_places = places;
    for (const auto& g : finder.found) b.plan.repositories_found += g.state + "\n";
}

void record_repositories(const ContainerPlan& plan) {
    if (!plan.own.empty() && !plan.repository_places.empty()) replace_file(plan.own / "repositories", plan.repositories_found);
}

void check_repositories_after(const ContainerPlan& plan) {
    if (plan.own.empty() || plan.repository_places.empty()) return;
    Walker walker;
    std::set<std::string> recorded;
    if (auto at = walker.place_of(plan.own / "repositories", false); at.ok()) {
        const std::string text = head_of(at->folder, at->name.c_str(), std::size_t(64) << 20);
        for (std::size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
            recorded.insert(text.substr(from, end - from));
    }
    Finder finder(plan.home);
    finder.run(plan.repository_places);
    Aside aside(plan.own);
    for (const auto& g : finder.found)
        if (!recorded.contains(g.state)) tidy(aside, walker, g);
}

}  // namespace kessa::sandbox
