/*
 * Makes the folders and files a plan needs before its container is built, and offers the careful
 * file operations this takes. Paths are reached through a Walker, which holds the parent folder
 * open and follows no link on the way; the last name is then handled relative to that descriptor.
 * A link put in the place of a folder is thus refused and not followed. Several starts may run at
 * once, so finding that another has just made something counts as success, and a lock file serves
 * where they must take turns.
 */
#include "kessa/sandbox/preparation.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include "walker.hpp"

namespace kessa::sandbox {

namespace {

namespace fs = std::filesystem;
using base::Err;
using base::Fd;

// Deeper folders are left alone: a cycle of folders cannot be made, but a hostile tree could be
// deep enough to exhaust the stack.
constexpr int kMaxDepth = 32;

// Reads errno, so it must be called before anything else can change it.
std::string failure(std::string_view what, const fs::path& path) {
    return fmt::format("cannot {} {}: {}", what, path.string(), std::strerror(errno));
}

}  // namespace

// Returns the open parent folder and the last name, which need not exist. The descriptor is
// borrowed: it belongs to the Walker and may be closed by the next call or with the Walker itself.
// Normalizing comes first, so /a/b/../c is taken as /a/c; "/" and paths ending in a slash have no
// last name and are refused.
base::Result<Place, std::string> Walker::place_of(const fs::path& given, bool make) {
    const fs::path path = given.lexically_normal();
    if (!path.is_absolute() || !path.has_filename() || path.filename() == "..")
        return Err(fmt::format("cannot prepare {}: not an absolute path of a name", given.string()));
    std::vector<std::string> parts;
    for (const auto& part : path.parent_path().relative_path()) {
        if (part == "..") return Err(fmt::format("cannot prepare {}: it names a parent folder", given.string()));
        parts.push_back(part.string());
    }
    if (!root_.valid()) root_ = Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    // Mostly the folder is there with no link on the way: opened in one call, where a walk takes a
    // call for each part. The walk says what is wrong, and makes what is missing.
    const std::string parent = path.parent_path().relative_path().string();
    if (!parent.empty() && whole_.first != parent) {
        open_how how{};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        // A link anywhere on the way makes the call fail, as does a kernel without openat2; either
        // way the walk below takes over.
        how.resolve = RESOLVE_NO_SYMLINKS;
        if (Fd fd(static_cast<int>(::syscall(SYS_openat2, root_.get(), parent.c_str(), &how, sizeof how))); fd.valid())
            whole_ = {parent, std::move(fd)};
    }
    if (!parent.empty() && whole_.first == parent) return Place{whole_.second.get(), path.filename().string()};
    // Folders shared with the last walk stay open. After /home/u/a, a walk to /home/u/b/c keeps
    // two, closes `a` and opens `b` and `c`.
    std::size_t kept = 0;
    while (kept < open_.size() && kept < parts.size() && open_[kept].first == parts[kept]) ++kept;
    open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(kept), open_.end());
    for (std::size_t i = kept; i < parts.size(); ++i) {
        const int folder = i == 0 ? root_.get() : open_[i - 1].second.get();
        const char* part = parts[i].c_str();
        Fd next(::openat(folder, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // EEXIST means someone made it in between. It is opened again with O_NOFOLLOW, so a link
        // put there is still refused.
        if (!next.valid() && errno == ENOENT && make && (::mkdirat(folder, part, 0700) == 0 || errno == EEXIST))
            next = Fd(::openat(folder, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            // Kept aside because building the path for the message may change errno, which
            // `failure` reads.
            const int error = errno;
            fs::path walked = "/";
            for (std::size_t j = 0; j <= i; ++j) walked /= parts[j];
            errno = error;
            if (error == ENOTDIR || error == ELOOP)
                return Err(fmt::format("cannot prepare {}: {} is a link or not a folder", given.string(), walked.string()));
            return Err(failure("open the folder", walked));
        }
        open_.emplace_back(parts[i], std::move(next));
    }
    return Place{open_.empty() ? root_.get() : open_.back().second.get(), path.filename().string()};
}

Fd open_folder(int at, const std::string& name) {
    return Fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The walker closes its folders on return; the descriptor returned is separate and stays open. Any
// failure gives an invalid one.
Fd open_path(const fs::path& path) {
    Walker walker;
    auto at = walker.place_of(path, false);
    return at.ok() ? open_folder(at->folder, at->name) : Fd();
}

// Returns at most `most` bytes from the current position: for 100000, reads of up to 65536 and
// then 34464. An error ends it with what was read so far, so a short result does not prove the end
// of the file.
std::string read_head(int fd, std::size_t most) {
    std::string out;
    char buf[1 << 16];
    for (ssize_t n; out.size() < most && (n = ::read(fd, buf, std::min(sizeof buf, most - out.size()))) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // A write of nothing counts as failure, since trying again could loop for ever.
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Writes a file beside the old one and renames it over it, so a reader finds either the old
// content or all of the new. Both names lie in one folder, which keeps the rename within one file
// system. The result has the new file's mode, whatever the old one had.
bool replace_file(const fs::path& path, std::string_view content) {
    Walker walker;
    auto at = walker.place_of(path, true);
    if (!at.ok()) return false;
    const std::string scratch = "." + at->name + ".kessa-new";
    ::unlinkat(at->folder, scratch.c_str(), 0);
    // O_EXCL refuses an existing file, which is why a leftover of an interrupted run is removed
    // first.
    const Fd out(::openat(at->folder, scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.valid() && write_all(out.get(), content) && ::renameat(at->folder, scratch.c_str(), at->folder, at->name.c_str()) == 0)
        return true;
    ::unlinkat(at->folder, scratch.c_str(), 0);
    return false;
}

std::vector<Entry> entries_in(int folder, std::size_t most, bool fresh) {
    // Straight from the kernel: a start lists hundreds of folders, and a listing of the C library
    // costs three more calls each.
    std::vector<Entry> entries;
    Fd opened;  // a folder held by its path only (O_PATH) is opened to be read
    // Rewinds, so that a descriptor listed before starts from the first entry again. This fails on
    // an O_PATH descriptor, which is then opened anew for reading. `fresh` skips the rewind, for a
    // descriptor that is readable and still at its start.
    if (!fresh && ::lseek(folder, 0, SEEK_SET) != 0) {
        opened.reset(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!opened.valid()) return entries;
        folder = opened.get();
    }
    alignas(dirent64) char buf[1 << 15];
    for (long n; entries.size() < most && (n = ::syscall(SYS_getdents64, folder, buf, sizeof buf)) > 0;)
        for (long at = 0; at < n && entries.size() < most;) {
            const auto* e = reinterpret_cast<const dirent64*>(buf + at);
            // Records differ in length, so each says where the next begins.
            at += e->d_reclen;
            const std::string_view name = e->d_name;
            if (name != "." && name != "..") entries.push_back({std::string(name), e->d_type, static_cast<ino_t>(e->d_ino)});
        }
    return entries;
}

std::vector<std::string> names_in(int folder, std::size_t most) {
    std::vector<std::string> names;
    for (auto& e : entries_in(folder, most)) names.push_back(std::move(e.name));
    return names;
}

void remove_tree(int folder, const std::string& name, int depth) {
    // Files and links go here, a link itself and not what it points to. A folder cannot be removed
    // this way and falls through.
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return;
    Fd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner.valid() && errno == EACCES) {
        // An overlay's work folder holds one of mode 0: its owner opens it first.
        if (Fd at(::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); at.valid()) {
            (void)::fchmodat(folder, name.c_str(), 0700, 0);
            inner = Fd(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
    }
    if (inner.valid() && depth <= kMaxDepth) {
        (void)::fchmod(inner.get(), 0700);
        for (;;) {
            // A batch at a time bounds the memory: 2500 names go as 1024, 1024 and 452. Each
            // listing starts over, as what was listed before has been removed.
            const auto names = names_in(inner.get(), 1024);
            if (names.empty()) break;
            for (const auto& each : names) remove_tree(inner.get(), each, depth + 1);
            if (names.size() < 1024) break;
        }
    }
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

// Works in order and stops at the first failure, leaving what was already made.
base::Result<void, std::string> apply_preparations(const std::vector<Preparation>& steps) {
    Walker walker;
    for (const auto& step : steps) {
        auto at = walker.place_of(step.path);
        if (!at.ok()) return Err(at.error());
        struct stat st {};
        if (::fstatat(at->folder, at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // What is there already in the right kind is left as it is, its mode included.
            if (!S_ISLNK(st.st_mode) && (step.folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))) continue;
            return Err(fmt::format("cannot prepare {}: something else is in its place", step.path.string()));
        }
        if (errno != ENOENT) return Err(failure("look at", step.path));
        if (step.folder) {
            if (::mkdirat(at->folder, at->name.c_str(), 0700) != 0 && errno != EEXIST) return Err(failure("make", step.path));
            // Another start may have made it first: whichever made it, it is a folder of this user's.
            Fd made(::openat(at->folder, at->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // The umask can take bits from the mode given to mkdirat, so the exact one is set
            // afterwards, through a descriptor that cannot be a link.
            if (!made.valid() || ::fchmod(made.get(), step.mode) != 0) return Err(failure("make", step.path));
            continue;
        }
        Fd fd(::openat(at->folder, at->name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;  // another start made it first
            return Err(failure("make", step.path));
        }
        // Set after the file is open: one of mode 0, such as the empty cover, can be made this
        // way.
        if (::fchmod(fd.get(), step.mode) != 0) return Err(failure("make", step.path));
    }
    return {};
}

// The lock lasts as long as the returned descriptor is open. Without `wait`, a lock held by
// another gives an invalid descriptor and no error, so callers must check for both.
base::Result<Fd, std::string> lock_preparations(const fs::path& own, bool wait) {
    Walker walker;
    auto at = walker.place_of(own / "lock");
    if (!at.ok()) return Err(at.error());
    Fd fd(::openat(at->folder, at->name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return Err(failure("lock", own / "lock"));
    while (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (!wait && errno == EWOULDBLOCK) return Fd();
        // A signal only interrupts the wait; the lock is then asked for again.
        if (errno != EINTR) return Err(failure("lock", own / "lock"));
    }
    return fd;
}

}  // namespace kessa::sandbox
