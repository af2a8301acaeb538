#include "kessa/sandbox/layers.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <optional>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kessa/base/fd.hpp"
#include "kessa/sandbox/container_keeper.hpp"
#include "kessa/sandbox/owed_end.hpp"
#include "aside.hpp"
#include "walker.hpp"

namespace kessa::sandbox {

namespace {

namespace fs = std::filesystem;
using base::Fd;

// How many entries a start looks at in each folder kept apart.
constexpr std::size_t kMostLooked = 512;
// The root a sandbox's own folder serves, recorded in it: its path, then its identity.
constexpr const char* kRootRecord = "root";
// Each start looks at this many other sandboxes' folders, and removes this many at the most.
constexpr std::size_t kOwnersLooked = 16;
constexpr int kMostRemoved = 4;

bool opaque(int folder) {
    char value = 0;
    for (const char* name : {"user.overlay.opaque", "trusted.overlay.opaque"})
        if (::fgetxattr(folder, name, &value, 1) == 1 && value == 'y') return true;
    return false;
}

// When a folder was made, where the file system keeps it; else its last change.
timespec made_at(int folder) {
    struct statx sx {};
    if (::statx(folder, "", AT_EMPTY_PATH, STATX_BTIME | STATX_CTIME, &sx) != 0) return {};
    const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
    return {static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
}

// A folder of the sandbox's and the user's at the same place; with `hidden_since`, the sandbox's
// hides the user's (it was made again then, or lies beneath one that was).
struct Pair {
    Fd upper, lower;
    std::optional<timespec> hidden_since = {};
};

// Beneath a folder that hides the user's, what the user changed later than the sandbox (or made
// since the folder was made again) is copied up, so that it shows: the user's later change wins
// there too.
void show_hidden(const Pair& pair, Aside& aside, std::deque<Pair>& folders, std::size_t& budget) {
    for (const auto& name : names_in(pair.lower.get(), budget)) {
        --budget;
        struct stat mine {}, users {};
        if (::fstatat(pair.lower.get(), name.c_str(), &users, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const bool there = ::fstatat(pair.upper.get(), name.c_str(), &mine, AT_SYMLINK_NOFOLLOW) == 0;
        if (there && S_ISDIR(mine.st_mode) && S_ISDIR(users.st_mode)) {
            Fd inner = open_folder(pair.upper.get(), name), real = open_folder(pair.lower.get(), name);
            if (inner.valid() && real.valid()) folders.push_back({std::move(inner), std::move(real), pair.hidden_since});
            continue;
        }
        if (there ? !later(users, mine) : not_before(*pair.hidden_since, users.st_ctim)) continue;
        if (there) aside.ours(pair.upper.get(), name);
        if (S_ISDIR(users.st_mode)) {
            if (::mkdirat(pair.upper.get(), name.c_str(), 0700) != 0) continue;
            Fd inner = open_folder(pair.upper.get(), name), real = open_folder(pair.lower.get(), name);
            if (inner.valid() && real.valid()) folders.push_back({std::move(inner), std::move(real), pair.hidden_since});
        } else if (S_ISREG(users.st_mode)) {
            const Fd in(::openat(pair.lower.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
            if (in.valid()) copy_into(in.get(), pair.upper.get(), name, users.st_mode);
        } else if (S_ISLNK(users.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlinkat(pair.lower.get(), name.c_str(), target, sizeof target - 1);
            if (n > 0) ::symlinkat(std::string(target, static_cast<std::size_t>(n)).c_str(), pair.upper.get(), name.c_str());
        }
    }
}

}  // namespace

void show_later_changes(const ContainerPlan& plan) {
    Aside aside(plan.own);
    for (const auto& op : plan.ops) {
        if (op.kind != MountOp::Kind::Overlay) continue;
        std::size_t budget = kMostLooked;
        // Shallow first, so that a folder filled with names hides nothing nearer the top.
        std::deque<Pair> folders;
        if (Fd upper = open_path(op.upper), lower = open_path(op.source); upper.valid() && lower.valid())
            folders.push_back({std::move(upper), std::move(lower)});
        for (bool top = true; !folders.empty() && budget > 0; top = false) {
            Pair pair = std::move(folders.front());
            folders.pop_front();
            if (pair.hidden_since) {
                show_hidden(pair, aside, folders, budget);
                continue;
            }
            for (const auto& name : names_in(pair.upper.get(), budget)) {
                --budget;
                if (top && std::find(plan.kept_once.begin(), plan.kept_once.end(), op.upper / name) != plan.kept_once.end()) continue;
                struct stat mine {}, users {};  // the user's first: most of a flood is not there
                if (::fstatat(pair.lower.get(), name.c_str(), &users, AT_SYMLINK_NOFOLLOW) != 0 ||
                    ::fstatat(pair.upper.get(), name.c_str(), &mine, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                if (S_ISDIR(mine.st_mode) && S_ISDIR(users.st_mode)) {
                    Fd inner = open_folder(pair.upper.get(), name), real = open_folder(pair.lower.get(), name);
                    if (inner.valid() && real.valid()) {
                        // A folder the sandbox removed and made again hides the user's beneath it:
                        // looked at entry by entry, as the user's.
                        std::optional<timespec> since;
                        if (opaque(inner.get())) since = made_at(inner.get());
                        folders.push_back({std::move(inner), std::move(real), since});
                        continue;
                    }
                }
                if (!later(mine, users)) aside.ours(pair.upper.get(), name);
            }
        }
    }
}

void remove_work_folders(const ContainerPlan& plan, bool mine) {
    for (const auto& op : plan.ops) {
        if (op.kind != MountOp::Kind::Overlay || op.work.empty()) continue;
        const Fd layer = open_path(op.work.parent_path());
        if (!layer.valid()) continue;
        for (const auto& name : names_in(layer.get(), 64)) {
            if (!name.starts_with("work.")) continue;
            const bool this_run = name == op.work.filename().string();
            const long pid = std::strtol(name.c_str() + 5, nullptr, 10);
            const bool gone = pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
            if (this_run ? mine : gone) remove_tree(layer.get(), name);
        }
    }
}

namespace {

// A folder's identity: its device and inode, and when it was made where the file system keeps that
// (a folder made again at the path may get the same inode back).
std::string identity_of(const char* path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_TYPE | STATX_BTIME, &sx) != 0) return {};
    const std::string made = (sx.stx_mask & STATX_BTIME) ? fmt::format(":{}.{}", sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec) : "";
    return fmt::format("{}:{}:{}{}", sx.stx_dev_major, sx.stx_dev_minor, sx.stx_ino, made);
}

// Whether a run's launcher (another than this one) still lives on a sandbox's layers.
bool runs(int own) {
    const Fd layers = open_folder(own, "layers");
    if (!layers.valid()) return false;
    for (const auto& layer : names_in(layers.get(), 64)) {
        const Fd folder = open_folder(layers.get(), layer);
        if (!folder.valid()) continue;
        for (const auto& name : names_in(folder.get(), 64)) {
            const long pid = name.starts_with("work.") ? std::strtol(name.c_str() + 5, nullptr, 10) : 0;
            if (pid > 0 && pid != ::getpid() && !(::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) return true;
        }
    }
    return false;
}

// Whether a sandbox's folder is in use: a start or an end holds its lock, its container's keeper
// lives, or a run's launcher does.
bool in_use(int own, Fd& lock) {
    lock = Fd(::openat(own, "lock", O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    const Fd running(::openat(own, kRunningName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return (lock.valid() && ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) ||
           (running.valid() && ::flock(running.get(), LOCK_EX | LOCK_NB) != 0) || runs(own);
}

// The root a sandbox folder records it serves: its path and identity; none where not recorded.
std::optional<std::pair<std::string, std::string>> recorded_root(int own) {
    const Fd record(::openat(own, kRootRecord, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!record.valid()) return std::nullopt;
    const std::string text = read_head(record.get(), 8192);
    const std::size_t end = text.find('\n');
    if (end == std::string::npos || text.size() < 2 || text[0] != '/') return std::nullopt;
    return std::pair{text.substr(0, end), text.substr(end + 1, text.find('\n', end + 1) - end - 1)};
}

// A sandbox folder's recorded root gone, or another folder (or a link) at its path now.
bool orphaned(int own) {
    const auto root = recorded_root(own);
    if (!root) return false;  // not recorded: nothing to decide by
    const std::string now = identity_of(root->first.c_str());
    return now.empty() ? errno == ENOENT || errno == ENOTDIR : now != root->second;
}

// Whether two paths name the same folder now.
bool same_folder(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

void tend_layers(const fs::path& own_path, const fs::path& root) {
    const std::string identity = own_path.empty() ? std::string() : identity_of(root.c_str());
    if (identity.empty()) return;
    if (const Fd own = open_path(own_path); own.valid()) {
        const std::string text = fmt::format("{}\n{}\n", root.string(), identity);
        const Fd was(::openat(own.get(), kRootRecord, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        const std::string recorded = was.valid() ? read_head(was.get(), 8192) : std::string();
        // Another folder at the root's path: the layers were the one before's (its agents' state
        // carried first). While a run of that one lives, they stay, and so does its record.
        if (!recorded.empty() && recorded != text) {
            if (runs(own.get())) return;
            (void)settle_owed_end(own_path, false);  // its repositories were the other folder's
            remove_tree(own.get(), "layers");
        }
        if (recorded != text) replace_file(own_path / kRootRecord, text);
    }
    // The others', a few each start, from a place that moves on: a folder of many never hides the rest.
    const Fd all = open_path(own_path.parent_path());
    if (!all.valid()) return;
    const auto names = names_in(all.get(), 4096);
    int removed = 0;
    for (std::size_t i = 0, first = names.empty() ? 0 : static_cast<std::size_t>(std::time(nullptr)) % names.size();
         i < std::min(names.size(), kOwnersLooked) && removed < kMostRemoved; ++i) {
        const std::string& name = names[(first + i) % names.size()];
        // Only the sandboxes' own folders, named by a hash of their root: the user's replaced files and the areas stay.
        if (name.size() != 16 || name.find_first_not_of("0123456789abcdef") != std::string::npos || name == own_path.filename()) continue;
        const Fd other = open_folder(all.get(), name);
        Fd lock;
        if (!other.valid() || !orphaned(other.get()) || in_use(other.get(), lock)) continue;
        // What its last run kept apart of the agents' state (a refreshed login) is the user's first.
        (void)settle_owed_end(own_path.parent_path() / name, false);
        remove_tree(all.get(), name);
        ++removed;
    }
}

int forget_task_layers(const fs::path& sandboxes, const fs::path& tasks, const std::set<std::string>& listed) {
    const Fd all = open_path(sandboxes);
    if (!all.valid()) return 0;
    int removed = 0;
    for (const auto& name : names_in(all.get(), 4096)) {
        if (removed >= kMostRemoved) break;
        if (name.size() != 16 || name.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
        const Fd other = open_folder(all.get(), name);
        const auto root = other.valid() ? recorded_root(other.get()) : std::nullopt;
        if (!root) continue;
        const fs::path path = root->first;
        Fd lock;
        if (!same_folder(path.parent_path(), tasks) || listed.count(path.filename().string()) || in_use(other.get(), lock))
            continue;
        remove_tree(all.get(), name);
        ++removed;
    }
    return removed;
}

}  // namespace kessa::sandbox
