// The agents' state a run kept apart carried to its real place. A confined process may change the
// folders kept apart at any moment (renameat2 with RENAME_EXCHANGE works on an overlay), so the
// carry never acts on a name it checked: each entry is opened without following a link, checked on
// its descriptor, and its content copied into a fresh file beside the real one, renamed into place.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fmt/format.h>

#include "aside.hpp"
#include "kessa/sandbox/layers.hpp"
#include "walker.hpp"

namespace kessa::sandbox {

namespace {

namespace fs = std::filesystem;
using base::Fd;

// How many entries a folder carried has looked at, and carried in all.
constexpr std::size_t kMostLooked = 512;
constexpr int kMostCarried = 4096;
constexpr int kMaxDepth = 16;
// A database family being carried, recorded in the sandbox's own folder until it is whole.
constexpr const char* kFamilyRecord = "carrying";
// A database's parts, the main file first.
constexpr const char* kParts[] = {"", "-wal", "-shm", "-journal"};
constexpr unsigned kPartCount = 4;

void (*step_hook)() = nullptr;
void step() {
    if (step_hook) step_hook();
}

void say(const fs::path& real, const std::string& why) {
    const std::string line = fmt::format("kessa-sandbox-exec: {} was not carried ({}): yours and the sandbox's both stay\n", real.string(), why);
    (void)!::write(STDERR_FILENO, line.data(), line.size());
}

bool whiteout(const struct stat& st) { return S_ISCHR(st.st_mode) && st.st_rdev == makedev(0, 0); }

// An entry opened without following a link, and only as what it was when looked at: nothing that
// could block or act on being opened (a FIFO, a device) is opened. `st` is what was seen; `fd`
// is open only on a regular file or a folder.
struct Opened {
    Fd fd;
    struct stat st {};
    bool file() const { return fd.valid() && S_ISREG(st.st_mode) && st.st_nlink == 1; }
    bool seen() const { return st.st_mode != 0; }
};

Opened open_entry(int folder, const std::string& name) {
    Opened o;
    if (::fstatat(folder, name.c_str(), &o.st, AT_SYMLINK_NOFOLLOW) != 0) return Opened();
    if (!S_ISREG(o.st.st_mode) && !S_ISDIR(o.st.st_mode)) return o;
    const struct stat seen = o.st;
    o.fd = Fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // Another in its place since it was looked at: left for the next carry.
    if (!o.fd.valid() || ::fstat(o.fd.get(), &o.st) != 0 || o.st.st_ino != seen.st_ino || o.st.st_dev != seen.st_dev) o.fd = Fd();
    return o;
}

std::string scratch_for(const std::string& name) { return "." + name + ".kessa-carry"; }

// The content of the open file copied into a fresh file beside `name` in `to`.
bool copy_beside(const Opened& mine, int to, const std::string& name) {
    const std::string scratch = scratch_for(name);
    ::unlinkat(to, scratch.c_str(), 0);  // a killed carry's
    step();
    return copy_into(mine.fd.get(), to, scratch, mine.st.st_mode);
}

// The copy renamed over whatever is at `name` now; without `keep`, it goes.
bool put(int to, const std::string& name, bool keep = true) {
    const std::string scratch = scratch_for(name);
    step();
    if (keep && ::renameat(to, scratch.c_str(), to, name.c_str()) == 0) return true;
    const int error = errno;
    ::unlinkat(to, scratch.c_str(), 0);
    errno = error;
    return false;
}

// The sandbox's name removed once its content is carried, where it still is that file.
void leave(int from, const std::string& name, const struct stat& was) {
    struct stat now {};
    if (::fstatat(from, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == was.st_ino && now.st_dev == was.st_dev) {
        step();
        ::unlinkat(from, name.c_str(), 0);
    }
}

// A database family on its way: its folders, its name, and which parts the agent's has (a bit each).
struct Family {
    fs::path upper, real;
    std::string name;
    unsigned parts = 0;
};

std::string failure() { return std::strerror(errno); }

class Carrier {
public:
    explicit Carrier(fs::path own) : own_(std::move(own)), aside_(own_) {}

    bool moved() const { return moved_; }

    // A family an earlier carry was ended in the middle of, finished before anything is laid.
    void finish_recorded() {
        const Fd own = open_path(own_);
        const Fd record(own.valid() ? ::openat(own.get(), kFamilyRecord, O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
        if (!record.valid()) return;
        const std::string text = read_head(record.get(), 1 << 16);
        Family f;
        std::size_t at = 0;
        const auto line = [&] {
            const std::size_t end = text.find('\n', at);
            std::string out = end == std::string::npos ? std::string() : text.substr(at, end - at);
            at = end == std::string::npos ? text.size() : end + 1;
            return out;
        };
        f.upper = line();
        f.real = line();
        f.name = line();
        f.parts = static_cast<unsigned>(std::strtoul(line().c_str(), nullptr, 10));
        const Fd from = open_path(f.upper), to = open_path(f.real);
        if (from.valid() && to.valid() && !f.name.empty() && f.name.find('/') == std::string::npos) finish(f, from.get(), to.get());
    }

    void carry(const CarriedState& state) {
        std::vector<CarriedState::Entry> listed;
        if (state.whole)
            if (const Fd upper = open_path(state.upper); upper.valid())
                for (auto& name : names_in(upper.get(), static_cast<std::size_t>(std::max(budget_, 0)))) listed.push_back({name});
        for (const auto& entry : state.whole ? listed : state.entries) {
            Walker from_walk;
            auto from = from_walk.place_of(state.upper / entry.path, false);
            struct stat st {};
            if (!from.ok() || ::fstatat(from->folder, from->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || whiteout(st)) continue;
            // The real folder and the folders in it on the way, made where missing (the agent's own).
            Walker to_walk;
            auto to = to_walk.place_of(state.real / entry.path, true);
            if (!to.ok()) continue;
            if (entry.database)
                database({(state.upper / entry.path).parent_path(), (state.real / entry.path).parent_path(), from->name}, from->folder, to->folder);
            else
                carry(from->folder, from->name, to->folder, state.real / entry.path, 0);
        }
    }

private:
    // A regular file with one name is carried, a folder walked entry by entry. A removal (the
    // overlay's mark) stays the sandbox's own; anything else a confined process left (a link, a
    // FIFO, a socket, a file with a second name it could go on writing through) goes aside.
    void carry(int from, const std::string& name, int to, const fs::path& real, int depth) {
        if (--budget_ < 0 || depth > kMaxDepth) return;
        const Opened mine = open_entry(from, name);
        if (mine.fd.valid() && S_ISDIR(mine.st.st_mode)) return folder(mine, from, name, to, real, depth);
        if (!mine.file()) {
            const bool changed_since = !mine.fd.valid() && (S_ISREG(mine.st.st_mode) || S_ISDIR(mine.st.st_mode));
            if (mine.seen() && !whiteout(mine.st) && !changed_since) aside_.ours(from, name);
            return;
        }
        struct stat users {};
        const bool there = ::fstatat(to, name.c_str(), &users, AT_SYMLINK_NOFOLLOW) == 0;
        // The user's wins a tie (the kernel's clock is coarse) and stays where it is no file; an
        // emptied file never replaces one that holds something (a confined `: > login` logs
        // nobody out).
        if (there && (!S_ISREG(users.st_mode) || !later(mine.st, users) || (mine.st.st_size == 0 && users.st_size > 0)))
            return aside_.ours(from, name);
        // The copy first: a second name for the user's file changes its time, and must not be
        // there alone to make it look later than the sandbox's next time.
        if (!copy_beside(mine, to, name)) return say(real, failure());
        if (there && !aside_.users(to, name, real)) {
            const std::string why = "yours cannot be kept aside: " + failure();
            put(to, name, false);
            return say(real, why);
        }
        if (!put(to, name)) return say(real, failure());
        moved_ = true;
        leave(from, name, mine.st);
    }

    void folder(const Opened& mine, int from, const std::string& name, int to, const fs::path& real, int depth) {
        if (::mkdirat(to, name.c_str(), 0700) == 0) moved_ = true;
        // Where the user has no folder at that name (a file, a link), the sandbox's stays apart.
        const Fd into = open_folder(to, name);
        if (!into.valid()) return;
        for (const auto& each : names_in(mine.fd.get(), kMostLooked)) carry(mine.fd.get(), each, into.get(), real / each, depth + 1);
        ::unlinkat(from, name.c_str(), AT_REMOVEDIR);  // where it is empty now
    }

    // A database with its companions, moved as one: the later family wins whole (a journal of one
    // applied to the other would break it), the user's kept aside. The family is recorded before
    // its first part is replaced, so that a carry ended half way is finished at the next start.
    void database(Family f, int from, int to) {
        Opened mine[kPartCount];
        for (unsigned i = 0; i < kPartCount; ++i) {
            mine[i] = open_entry(from, f.name + kParts[i]);
            if (mine[i].file()) f.parts |= 1u << i;
            else if (mine[i].seen() && !whiteout(mine[i].st)) aside_.ours(from, f.name + kParts[i]);
        }
        struct stat users {};
        const bool there = ::fstatat(to, f.name.c_str(), &users, AT_SYMLINK_NOFOLLOW) == 0;
        if (!(f.parts & 1u) || (there && (!S_ISREG(users.st_mode) || !later(mine[0].st, users)))) {
            // Companions first: none is ever left over another's database.
            for (unsigned i = kPartCount; i-- > 0;)
                if (f.parts & (1u << i)) aside_.ours(from, f.name + kParts[i]);
            return;
        }
        if (!record(f)) return say(f.real / f.name, "cannot record it: " + failure());
        finish(f, from, to);
    }

    // Made only where no family is recorded: one left unfinished (a full disk) is finished first.
    bool record(const Family& f) {
        const Fd own = open_path(own_);
        if (!own.valid() || (f.upper.string() + f.real.string()).find('\n') != std::string::npos) return false;
        const std::string text = fmt::format("{}\n{}\n{}\n{}\n", f.upper.string(), f.real.string(), f.name, f.parts);
        const std::string scratch = std::string(".") + kFamilyRecord;
        ::unlinkat(own.get(), scratch.c_str(), 0);
        const Fd out(::openat(own.get(), scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        step();
        return out.valid() && ::write(out.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
               ::fsync(out.get()) == 0 &&
               ::renameat2(own.get(), scratch.c_str(), own.get(), kFamilyRecord, RENAME_NOREPLACE) == 0;
    }

    // Each part of the agent's put in place, each other part of the user's gone, the user's kept
    // aside first (again after a kill: a second copy, never none); then the agent's leave the
    // sandbox's folder, the main file last, and the record goes.
    void finish(const Family& f, int from, int to) {
        struct stat users {};
        for (unsigned i = 0; i < kPartCount; ++i) {
            const std::string part = f.name + kParts[i];
            const bool there = ::fstatat(to, part.c_str(), &users, AT_SYMLINK_NOFOLLOW) == 0;
            const Opened mine = (f.parts & (1u << i)) ? open_entry(from, part) : Opened();
            // Gone from the sandbox's folder only once every part was in place.
            if ((f.parts & (1u << i)) && !mine.seen()) continue;
            if ((f.parts & (1u << i)) && (!mine.file() || !copy_beside(mine, to, part))) return say(f.real / part, failure());
            if (there && !aside_.users(to, part, f.real / part)) {
                const std::string why = "yours cannot be kept aside: " + failure();
                put(to, part, false);
                return say(f.real / part, why);
            }
            if (f.parts & (1u << i)) {
                if (!put(to, part)) return say(f.real / part, failure());
            } else if (there) {
                step();
                if (::unlinkat(to, part.c_str(), 0) != 0 && errno != ENOENT) return say(f.real / part, failure());
            }
        }
        for (unsigned i = kPartCount; i-- > 0;) {
            if (!(f.parts & (1u << i))) continue;
            step();
            ::unlinkat(from, (f.name + kParts[i]).c_str(), 0);
        }
        step();
        if (const Fd own = open_path(own_); own.valid()) ::unlinkat(own.get(), kFamilyRecord, 0);
        moved_ = true;
    }

public:
    // In the agents' state folders laid live, what this run made that a state place never holds:
    // a link, FIFO, socket or device goes aside (with the user's, never pruned), a file given a
    // second name is replaced by a copy
    // (its content stays, the other name no longer reaches it). What is older than the run stays.
    void sweep(const fs::path& folder, const timespec& since) {
        std::deque<std::pair<Fd, fs::path>> folders;
        if (Fd top = open_path(folder); top.valid()) folders.emplace_back(std::move(top), folder);
        for (std::size_t looked = 0; !folders.empty() && looked < kMostLooked;) {
            const auto [at, path] = std::move(folders.front());
            folders.pop_front();
            for (const auto& name : names_in(at.get(), kMostLooked - looked)) {
                ++looked;
                const Opened entry = open_entry(at.get(), name);
                if (entry.fd.valid() && S_ISDIR(entry.st.st_mode)) {
                    folders.emplace_back(open_folder(at.get(), name), path / name);
                    continue;
                }
                if (!entry.seen() || !not_before(entry.st.st_ctim, since)) continue;
                if (!S_ISREG(entry.st.st_mode)) {
                    // Kept where the user's are: the user's own agent may have made it meanwhile.
                    if (aside_.users(at.get(), name, path / name)) ::unlinkat(at.get(), name.c_str(), 0);
                } else if (entry.fd.valid() && entry.st.st_nlink > 1 && copy_beside(entry, at.get(), name)) {
                    put(at.get(), name);
                }
            }
        }
    }

private:
    fs::path own_;
    Aside aside_;
    int budget_ = kMostCarried;
    bool moved_ = false;
};

}  // namespace

void on_carry_step(void (*hook)()) { step_hook = hook; }

bool carry_state(const ContainerPlan& plan) {
    Carrier carrier(plan.own);
    if (!plan.own.empty()) carrier.finish_recorded();
    for (const auto& state : plan.carried) carrier.carry(state);
    // A run's start is when its work folder was made: where there is none, no run of this launcher
    // has laid anything live yet.
    for (const auto& op : plan.ops) {
        if (op.kind != MountOp::Kind::Overlay || op.work.empty()) continue;
        struct statx made {};
        if (::statx(AT_FDCWD, op.work.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &made) != 0 || !(made.stx_mask & STATX_BTIME)) break;
        for (const auto& laid : plan.ops)
            if (laid.kind == MountOp::Kind::Bind && laid.purpose == MountOp::Purpose::AgentState && laid.source == laid.target)
                carrier.sweep(laid.target, {static_cast<time_t>(made.stx_btime.tv_sec), static_cast<long>(made.stx_btime.tv_nsec)});
        break;
    }
    return carrier.moved();
}

}  // namespace kessa::sandbox
