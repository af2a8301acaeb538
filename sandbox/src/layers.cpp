#include "kessa/sandbox/layers.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kessa/base/fd.hpp"
#include "walker.hpp"

namespace kessa::sandbox {

namespace {

namespace fs = std::filesystem;
using base::Fd;

// How many entries a start looks at in each folder kept apart, and moves when carrying.
constexpr std::size_t kMostLooked = 512;
constexpr int kMostCarried = 4096;
constexpr int kMaxDepth = 16;
// What is moved aside is kept, the newest this many.
constexpr std::size_t kMostDisplaced = 32;

bool later(const struct stat& a, const struct stat& b) {
    return a.st_ctim.tv_sec != b.st_ctim.tv_sec ? a.st_ctim.tv_sec > b.st_ctim.tv_sec : a.st_ctim.tv_nsec > b.st_ctim.tv_nsec;
}

bool whiteout(const struct stat& st) { return S_ISCHR(st.st_mode) && st.st_rdev == makedev(0, 0); }

// The sandbox's own folder of what was moved aside: the newest kMostDisplaced kept.
class Aside {
public:
    explicit Aside(fs::path own) : own_(std::move(own)) {}
    ~Aside() { prune(); }

    // `name` in `folder` moved out of sight into the sandbox's own folder. Where it cannot be (another
    // file system), the sandbox's own (`ours`) goes, since it must not show; the user's stays, and
    // false says so: the user's is never deleted.
    bool take(int folder, const std::string& name, bool ours = true) {
        auto at = own_.empty() ? base::Result<Place, std::string>(base::Err(std::string()))
                               : walker_.place_of(own_ / "displaced" / fmt::format("{}-{}-{}", std::time(nullptr), ++count_, name));
        if (at.ok() && ::renameat(folder, name.c_str(), at->folder, at->name.c_str()) == 0) return true;
        if (ours) remove_tree(folder, name);
        return ours;
    }

private:
    void prune() {
        if (count_ == 0) return;
        auto at = walker_.place_of(own_ / "displaced" / "x", false);
        if (!at.ok()) return;
        std::vector<std::string> names = names_in(at->folder, 4 * kMostDisplaced + count_);
        if (names.size() <= kMostDisplaced) return;
        // Named by time first: the oldest sort first.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return std::strtoll(a.c_str(), nullptr, 10) < std::strtoll(b.c_str(), nullptr, 10);
        });
        for (std::size_t i = 0; i + kMostDisplaced < names.size(); ++i) remove_tree(at->folder, names[i]);
    }

    fs::path own_;
    Walker walker_;
    int count_ = 0;
};

Fd open_folder(int at, const std::string& name) {
    return Fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// A folder opened by its absolute path, walking without following a link; invalid where missing.
Fd open_path(const fs::path& path) {
    Walker walker;
    auto at = walker.place_of(path, false);
    if (!at.ok()) return Fd();
    return open_folder(at->folder, at->name);
}

bool copy_file(int from_folder, const std::string& from, int to_folder, const std::string& to) {
    const Fd in(::openat(from_folder, from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Built beside under one fixed name (a start that died half way leaves nothing another does
    // not reuse), then renamed into place.
    const std::string scratch = "." + to + ".kessa-carry";
    const Fd out(::openat(to_folder, scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
    bool done = out.valid();
    char buf[1 << 16];
    for (ssize_t n; done && (n = ::read(in.get(), buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        done = n > 0 && ::write(out.get(), buf, static_cast<std::size_t>(n)) == n;
    }
    done = done && ::fsync(out.get()) == 0 && ::renameat(to_folder, scratch.c_str(), to_folder, to.c_str()) == 0;
    if (!done) ::unlinkat(to_folder, scratch.c_str(), 0);
    return done;
}

class Carrier {
public:
    Carrier(const fs::path& own) : aside_(own) {}

    bool moved() const { return moved_; }

    void carry(const CarriedState& state) {
        for (const auto& entry : state.entries) {
            Walker from_walk;
            auto from = from_walk.place_of(state.upper / entry.path, false);
            if (!from.ok()) continue;
            struct stat src {};
            if (::fstatat(from->folder, from->name.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // The real folder and the folders in it on the way, made where missing (the agent's own).
            Walker to_walk;
            auto to = to_walk.place_of(state.real / entry.path, true);
            if (!to.ok()) continue;
            if (entry.database) {
                database(from->folder, to->folder, from->name);
            } else if (whiteout(src)) {
                removal(from->folder, to->folder, from->name, src, entry.folder);
            } else {
                move(from->folder, from->name, to->folder, to->name, 0);
            }
        }
    }

private:
    // A regular file or folder moved whole where nothing is; else the later of the two wins, and
    // two folders are merged entry by entry. Anything else a confined process left is moved aside.
    void move(int from, const std::string& name, int to, const std::string& as, int depth) {
        if (--budget_ < 0 || depth > kMaxDepth) return;
        struct stat src {}, dst {};
        if (::fstatat(from, name.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0) return;
        // Only what an agent writes as its state: a file with another name in the sandbox's own folder
        // (a hard link) would let that name go on changing it there.
        if (!(S_ISREG(src.st_mode) && src.st_nlink == 1) && !S_ISDIR(src.st_mode)) {
            aside_.take(from, name);
            return;
        }
        const bool there = ::fstatat(to, as.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0;
        if (there && S_ISDIR(src.st_mode) && S_ISDIR(dst.st_mode)) {
            const Fd inner_from = open_folder(from, name), inner_to = open_folder(to, as);
            if (!inner_from.valid() || !inner_to.valid()) return;
            for (const auto& each : names_in(inner_from.get(), kMostLooked)) move(inner_from.get(), each, inner_to.get(), each, depth + 1);
            ::unlinkat(from, name.c_str(), AT_REMOVEDIR);  // where it is empty now
            return;
        }
        // The user's wins a tie (the clock the kernel stamps changes with is coarse), and wherever the
        // user's earlier one cannot be kept aside.
        if (there && (!later(src, dst) || S_ISDIR(dst.st_mode) != S_ISDIR(src.st_mode) || !S_ISREG(dst.st_mode) ||
                      !aside_.take(to, as, false))) {
            aside_.take(from, name);
            return;
        }
        if (::renameat(from, name.c_str(), to, as.c_str()) == 0) {
            moved_ = true;
            return;
        }
        if (errno != EXDEV) return;
        if (S_ISREG(src.st_mode)) {
            if (copy_file(from, name, to, as)) {
                ::unlinkat(from, name.c_str(), 0);
                moved_ = true;
            }
        } else if (::mkdirat(to, as.c_str(), 0700) == 0 || errno == EEXIST) {
            move(from, name, to, as, depth);
        }
    }

    // A file the agent removed (a logout): the user's moved aside unless the user changed it since.
    void removal(int from, int to, const std::string& name, const struct stat& mark, bool folder) {
        struct stat dst {};
        if (!folder && ::fstatat(to, name.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(dst.st_mode) && later(mark, dst))
            moved_ = aside_.take(to, name, false) || moved_;
        ::unlinkat(from, name.c_str(), 0);
    }

    // A database with its companions, moved as one: the later wins whole, the other moved aside
    // whole (a journal of one applied to the other would break it).
    void database(int from, int to, const std::string& name) {
        const std::string parts[] = {name, name + "-wal", name + "-shm", name + "-journal"};
        struct stat src {}, dst {};
        if (::fstatat(from, name.c_str(), &src, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(src.st_mode)) return;
        bool keep_real = ::fstatat(to, name.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0 && !later(src, dst);
        struct stat st {};
        for (const auto& part : parts)
            if (!keep_real && ::fstatat(to, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !aside_.take(to, part, false)) keep_real = true;
        for (const auto& part : parts) {
            if (::fstatat(from, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (keep_real) aside_.take(from, part);
            else move(from, part, to, part, 0);
        }
    }

    Aside aside_;
    int budget_ = kMostCarried;
    bool moved_ = false;
};

bool opaque(int folder) {
    char value = 0;
    for (const char* name : {"user.overlay.opaque", "trusted.overlay.opaque"})
        if (::fgetxattr(folder, name, &value, 1) == 1 && value == 'y') return true;
    return false;
}

}  // namespace

bool carry_state(const ContainerPlan& plan) {
    Carrier carrier(plan.own);
    for (const auto& state : plan.carried) carrier.carry(state);
    return carrier.moved();
}

void show_later_changes(const ContainerPlan& plan) {
    Aside aside(plan.own);
    for (const auto& op : plan.ops) {
        if (op.kind != MountOp::Kind::Overlay) continue;
        std::size_t budget = kMostLooked;
        // Shallow first, so that a folder filled with names hides nothing nearer the top.
        std::deque<std::pair<Fd, Fd>> folders;  // the sandbox's, the user's
        if (Fd upper = open_path(op.upper), lower = open_path(op.source); upper.valid() && lower.valid())
            folders.emplace_back(std::move(upper), std::move(lower));
        for (bool top = true; !folders.empty() && budget > 0; top = false) {
            auto [upper, lower] = std::move(folders.front());
            folders.pop_front();
            for (const auto& name : names_in(upper.get(), budget)) {
                --budget;
                if (top && std::find(plan.kept_once.begin(), plan.kept_once.end(), op.upper / name) != plan.kept_once.end()) continue;
                struct stat mine {}, users {};  // the user's first: most of a flood is not there
                if (::fstatat(lower.get(), name.c_str(), &users, AT_SYMLINK_NOFOLLOW) != 0 ||
                    ::fstatat(upper.get(), name.c_str(), &mine, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                if (S_ISDIR(mine.st_mode) && S_ISDIR(users.st_mode)) {
                    Fd inner = open_folder(upper.get(), name);
                    if (inner.valid() && !opaque(inner.get())) {
                        if (Fd real = open_folder(lower.get(), name); real.valid()) folders.emplace_back(std::move(inner), std::move(real));
                        continue;
                    }
                }
                if (!later(mine, users)) aside.take(upper.get(), name);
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

}  // namespace kessa::sandbox
