#include "kessa/sandbox/access_plan.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <unordered_map>

#include <sys/stat.h>

namespace kessa::sandbox {
namespace fs = std::filesystem;

namespace {

// Access kinds decided by one class of operations.
struct OperationClass {
    std::array<Operation, 2> operations;
    unsigned whole;   // granted beneath a path where the class is allowed throughout
    unsigned folder;  // granted on a folder that is allowed but holds a denied path
};

// Listing a folder that holds a denied entry stays possible (Landlock cannot grant listing
// without extending it to the subfolders); changing its entries does not, as that would reach
// into the denied entry.
const OperationClass kRead{{Operation::File, Operation::FileRead}, kReadFiles | kListDirs, kListDirs};
const OperationClass kWrite{{Operation::File, Operation::FileWrite}, kWriteFiles | kChangeDirs, 0};
const OperationClass kExec{{Operation::ProcessExec, Operation::Process}, kExecute, 0};

constexpr const char* kLibraryFolders[] = {"/lib",     "/lib32",     "/lib64",     "/libx32",
                                           "/usr/lib", "/usr/lib32", "/usr/lib64", "/usr/libx32"};
// All of /proc, since the pid of a child, and so its /proc/self, is not known in advance. Another
// process's private files (environ, maps, mem, fd) stay closed: the kernel asks for ptrace access
// to them, which Landlock refuses towards every process outside the sandbox and which
// CAP_SYS_PTRACE, the way past that, is dropped.
constexpr const char* kReadEssentials[] = {"/proc", "/sys/devices/system/cpu"};

bool in_class(const OperationClass& c, const Rule& r) {
    return std::any_of(c.operations.begin(), c.operations.end(), [&](Operation op) { return r.names(op); });
}

// Profile paths as the kernel will see them: absolute, links and ".." resolved. A path whose
// links cannot be followed is kept as written: a deny rule must never fall away.
std::optional<fs::path> resolve(const std::string& text) {
    if (text.empty()) return std::nullopt;  // names no file
    std::error_code ec;
    const fs::path absolute = fs::absolute(text, ec);
    if (ec) return std::nullopt;
    auto p = fs::weakly_canonical(absolute, ec);
    if (ec) p = absolute.lexically_normal();
    if (!p.has_filename() && p != p.root_path()) p = p.parent_path();  // "/a/b/" names "/a/b"
    return p;
}

// resolve(), each text once and each folder on the way once: a profile names many paths in the same
// few folders, and every class of operations asks again.
class Resolver {
public:
    const std::optional<fs::path>& operator()(const std::string& text) {
        auto [at, fresh] = known_.try_emplace(text);
        if (fresh) at->second = find(text);
        return at->second;
    }

private:
    std::optional<fs::path> find(const std::string& text) {
        std::error_code ec;
        fs::path p = text.empty() ? fs::path() : fs::absolute(text, ec);
        if (p.empty() || ec) return resolve(text);
        // ".." after a link leads where the link's target goes: the whole path to the kernel.
        for (const auto& part : p)
            if (part == "..") return resolve(text);
        p = p.lexically_normal();
        if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
        if (p == p.root_path()) return p;
        const auto& folder = (*this)(p.parent_path().string());
        if (!folder) return resolve(text);
        const fs::path in = *folder / p.filename();
        struct stat st{};
        if (::lstat(in.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return resolve(in.string());
        return in;
    }

    std::unordered_map<std::string, std::optional<fs::path>> known_;
};

// The absolute path as written, "." and ".." folded, links not followed.
fs::path as_written(const std::string& text) {
    std::error_code ec;
    fs::path p = fs::absolute(text, ec).lexically_normal();
    if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
    return p;
}

// `path` is one of `folders` or lies beneath one.
bool beneath_any(const fs::path& path, const std::set<fs::path>& folders) {
    return std::any_of(folders.begin(), folders.end(), [&](const fs::path& folder) {
        const auto rel = path.lexically_relative(folder);
        return !rel.empty() && *rel.begin() != "..";
    });
}

// Whether a rule after `index` allows the class somewhere at or beneath `path`, or above it.
bool allowed_later(const Profile& profile, std::size_t index, const fs::path& path, const OperationClass& c,
                   Resolver& resolved) {
    for (std::size_t i = index + 1; i < profile.rules.size(); ++i) {
        const Rule& r = profile.rules[i];
        if (r.action != Action::Allow || !in_class(c, r)) continue;
        if (r.filters.empty()) return true;
        for (const auto& f : r.filters) {
            const auto& p = resolved(f.path);
            if (!p) continue;
            const auto below = p->lexically_relative(path), above = path.lexically_relative(*p);
            if ((!below.empty() && *below.begin() != "..") ||
                (f.kind == Filter::Kind::Subpath && !above.empty() && *above.begin() != ".."))
                return true;
        }
    }
    return false;
}

struct ClassRule {
    Action action;
    bool everywhere;
    Filter::Kind kind;
    fs::path path;
};

class ClassPlanner {
public:
    // The deny rules at `in_place` paths are left out: a mount enforces them; so is every rule at or
    // beneath an `emptied` folder. Each `anchors` path is a mount point whose folder may not be
    // moved away from above.
    ClassPlanner(const Profile& profile, const OperationClass& c, AccessPlan& plan, Resolver& resolved,
                 const std::set<fs::path>& in_place = {}, const std::set<fs::path>& emptied = {},
                 const std::set<fs::path>& anchors = {})
        : class_(c), plan_(plan) {
        for (const auto& r : profile.rules) {
            if (!in_class(c, r)) continue;
            if (r.filters.empty()) rules_.push_back({r.action, true, Filter::Kind::Subpath, {}});
            for (const auto& f : r.filters)
                if (const auto& p = resolved(f.path);
                    p && !(r.action == Action::Deny && in_place.count(*p)) && !beneath_any(*p, emptied))
                    rules_.push_back({r.action, false, f.kind, *p});
        }
        for (std::size_t i = 0; i < rules_.size(); ++i) {
            const auto& r = rules_[i];
            if (r.everywhere) {
                last_everywhere_ = static_cast<long>(i);
                continue;
            }
            at_path_[r.path].push_back(i);
            for (fs::path p = r.path;; p = p.parent_path()) {
                if (!nodes_.insert(p).second || p == p.parent_path()) break;
                children_[p.parent_path()].insert(p);
            }
        }
        nodes_.insert("/");
        for (const auto& anchor : anchors) {
            const fs::path own = anchor.parent_path();
            for (fs::path p = own;; p = p.parent_path()) {
                if (p != own) keep_folders_.insert(p);
                if (p == p.parent_path()) break;
                if (nodes_.insert(p).second) children_[p.parent_path()].insert(p);
            }
        }
    }

    bool restricts() const {
        return std::any_of(rules_.begin(), rules_.end(), [](const ClassRule& r) { return r.action == Action::Deny; });
    }

    void run() { walk("/"); }

private:
    // The last matching rule decides; with none, Seatbelt allows. `exact` lets literal rules match:
    // without it the answer holds for everything beneath `p` that no rule names. Only the rules at
    // `p` and its ancestors can match, so many denied paths do not make each answer slower.
    bool allowed(const fs::path& p, bool exact) const {
        long last = last_everywhere_;
        for (fs::path a = p;; a = a.parent_path()) {
            if (auto it = at_path_.find(a); it != at_path_.end())
                for (std::size_t i : it->second)
                    if (static_cast<long>(i) > last && (rules_[i].kind == Filter::Kind::Subpath || (exact && a == p)))
                        last = static_cast<long>(i);
            if (a == a.parent_path()) break;
        }
        return last < 0 || rules_[last].action == Action::Allow;
    }

    // Remembered: walking a folder asks again for every node beneath it.
    bool allowed_throughout(const fs::path& p) {
        if (auto known = throughout_.find(p); known != throughout_.end()) return known->second;
        bool out = allowed(p, true) && allowed(p, false);
        if (auto it = children_.find(p); out && it != children_.end())
            out = std::all_of(it->second.begin(), it->second.end(), [&](const fs::path& c) { return allowed_throughout(c); });
        throughout_.emplace(p, out);
        return out;
    }

    void grant(const fs::path& p, unsigned access) {
        if (access) plan_.grants[p] |= access;
    }

    void walk(const fs::path& p) {
        std::error_code ec;
        auto st = fs::symlink_status(p, ec);
        if (ec || !fs::exists(st) || fs::is_symlink(st)) return;
        if (allowed_throughout(p) && !keep_folders_.count(p)) {
            grant(p, class_.whole);
            return;
        }
        if (allowed_throughout(p)) {
            // Everything but moving its folders away, which one of them needs; the others keep all.
            grant(p, class_.whole & ~kRemoveDirs);
            for (fs::directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
                 it.increment(ec)) {
                auto entry_st = it->symlink_status(ec);
                if (ec || fs::is_symlink(entry_st)) continue;
                if (nodes_.count(it->path()))
                    walk(it->path());
                else
                    grant(it->path(), class_.whole);
            }
            return;
        }
        const bool self = allowed(p, true), beneath = allowed(p, false);
        if (!fs::is_directory(st)) {
            if (self) grant(p, class_.whole);
            return;
        }
        if (self && beneath) grant(p, class_.folder);
        if (beneath) {
            // Links need no grant: access through them is decided where they lead.
            for (fs::directory_iterator it(p, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
                 it.increment(ec)) {
                auto entry_st = it->symlink_status(ec);
                if (ec || fs::is_symlink(entry_st) || nodes_.count(it->path())) continue;
                grant(it->path(), class_.whole);
            }
        }
        if (auto it = children_.find(p); it != children_.end())
            for (const auto& c : it->second) walk(c);
    }

    const OperationClass& class_;
    AccessPlan& plan_;
    std::vector<ClassRule> rules_;
    long last_everywhere_ = -1;                                // the last rule without a path
    std::map<fs::path, std::vector<std::size_t>> at_path_;    // rules by their path, in order
    std::map<fs::path, bool> throughout_;
    std::set<fs::path> nodes_;
    std::map<fs::path, std::set<fs::path>> children_;
    std::set<fs::path> keep_folders_;  // may not lose a folder: one above a pinned path's own
};

// After the last rule of the class that applies everywhere (a blanket deny), or first.
void insert_after_blanket(Profile& profile, const OperationClass& c, std::vector<Rule> added) {
    auto last = std::find_if(profile.rules.rbegin(), profile.rules.rend(),
                             [&](const Rule& r) { return r.filters.empty() && in_class(c, r); });
    auto at = last == profile.rules.rend() ? profile.rules.begin() : last.base();
    profile.rules.insert(at, added.begin(), added.end());
}

std::vector<Filter> dynamic_loaders() {
    std::vector<fs::path> folders(std::begin(kLibraryFolders), std::end(kLibraryFolders));
    for (const char* base : {"/lib", "/usr/lib"}) {
        std::error_code ec;
        for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().filename().string().find("-linux-") != std::string::npos) folders.push_back(it->path());
    }
    std::vector<Filter> out;
    for (const auto& folder : folders) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            auto name = it->path().filename().string();
            if (name.starts_with("ld-linux") || name.starts_with("ld-musl") || name.starts_with("ld64.so"))
                out.push_back({Filter::Kind::Literal, it->path().string()});
        }
    }
    return out;
}

}  // namespace

Profile with_linux_essentials(Profile profile) {
    Rule read{Action::Allow, {Operation::FileRead}, {}, 0};
    for (const char* p : kLibraryFolders) read.filters.push_back({Filter::Kind::Subpath, p});
    read.filters.push_back({Filter::Kind::Literal, "/etc/ld.so.cache"});
    for (const char* p : kReadEssentials) read.filters.push_back({Filter::Kind::Subpath, p});
    insert_after_blanket(profile, kRead, {read});

    // Only a profile that denies executing needs the loaders named, and finding them lists the
    // library folders, thousands of entries: the larger part of a launch otherwise.
    const bool execDenied = std::any_of(profile.rules.begin(), profile.rules.end(),
                                        [](const Rule& r) { return r.action == Action::Deny && in_class(kExec, r); });
    if (auto loaders = execDenied ? dynamic_loaders() : std::vector<Filter>{}; !loaders.empty())
        insert_after_blanket(profile, kExec, {Rule{Action::Allow, {Operation::ProcessExec}, std::move(loaders), 0}});
    return profile;
}

Pins choose_pins(const Profile& profile) {
    Pins pins;
    Resolver resolved;
    auto exists = [](const fs::path& p, bool& folder) {
        std::error_code ec;
        auto st = fs::symlink_status(p, ec);
        folder = fs::is_directory(st);
        return !ec && fs::exists(st) && !fs::is_symlink(st);
    };
    for (std::size_t i = 0; i < profile.rules.size(); ++i) {
        const Rule& r = profile.rules[i];
        const bool write = in_class(kWrite, r), read = in_class(kRead, r);
        if (r.action != Action::Deny || !write) continue;
        for (const auto& f : r.filters) {
            const auto& path = resolved(f.path);
            bool folder = false;
            // Through a link the pin would hold where it leads, while the link's own name could
            // be replaced: such a path is left to Landlock.
            if (!path || *path != as_written(f.path) || !exists(*path, folder)) continue;
            if (f.kind == Filter::Kind::Literal && folder) continue;  // the folder alone, not beneath
            if (allowed_later(profile, i, *path, kWrite, resolved)) continue;
            if (!read) {
                pins.read_only.insert(*path);
            } else if (!allowed_later(profile, i, *path, kRead, resolved) &&
                       !allowed_later(profile, i, *path, kExec, resolved)) {
                (folder ? pins.emptied : pins.masked).insert(*path);
            }
        }
    }
    // What lies in an emptied folder is gone from sight, the folder itself read-only already.
    std::erase_if(pins.read_only, [&](const fs::path& p) { return beneath_any(p, pins.emptied); });
    std::erase_if(pins.masked, [&](const fs::path& p) { return beneath_any(p, pins.emptied); });
    return pins;
}

AccessPlan plan_access(const Profile& profile, const Pins& pinned) {
    std::set<fs::path> written = pinned.read_only;
    written.insert(pinned.masked.begin(), pinned.masked.end());
    std::set<fs::path> mount_points = written;
    mount_points.insert(pinned.emptied.begin(), pinned.emptied.end());
    AccessPlan plan;
    Resolver resolved;
    for (const OperationClass* c : {&kRead, &kWrite, &kExec}) {
        const bool writes = c == &kWrite;
        ClassPlanner planner(profile, *c, plan, resolved, writes ? written : pinned.masked, pinned.emptied,
                             writes ? mount_points : std::set<fs::path>{});
        if (!planner.restricts()) continue;
        plan.restricted |= c->whole;
        planner.run();
    }
    for (const auto& r : profile.rules)
        if (r.names(Operation::Network)) plan.deny_network = r.action == Action::Deny;
    return plan;
}

}  // namespace kessa::sandbox
