/*
 * Moves entries out of the way under names led by the time: the sandbox's own by a rename, the
 * user's by a second link or, failing that, a copy. Each destination folder is opened on first use
 * and its descriptor kept for later calls; the destructor trims the sandbox's leftovers only if
 * this object moved some. Failures travel in errno, which decides between another name, a copy and
 * giving up.
 */
#include "aside.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "walker.hpp"

namespace kessa::sandbox {

namespace {

namespace fs = std::filesystem;
using base::Fd;

// The sandbox's own leftovers kept, the newest this many.
constexpr std::size_t kMostDisplaced = 32;

// `make` tried with names led by the time, then numbered, until one is new (EEXIST only retries).
template <class Make>
bool exclusively(const std::string& name, Make make) {
    // Read once, so the numbers tell the tries apart: at 1700 "a" is tried as 1700-a, then
    // 1700-2-a.
    const long long now = std::time(nullptr);
    for (int n = 1; n <= 1000; ++n) {
        if (make(n == 1 ? fmt::format("{}-{}", now, name) : fmt::format("{}-{}-{}", now, n, name))) return true;
        if (errno != EEXIST) return false;
    }
    // errno is still EEXIST here, which users() reads as no name left and so tries no copy.
    return false;
}

}  // namespace

// Strict: equal times give false both ways, and the carry then keeps the user's file.
bool later(const struct stat& a, const struct stat& b) {
    return a.st_ctim.tv_sec != b.st_ctim.tv_sec ? a.st_ctim.tv_sec > b.st_ctim.tv_sec : a.st_ctim.tv_nsec > b.st_ctim.tv_nsec;
}

bool not_before(const timespec& time, const timespec& since) {
    return time.tv_sec != since.tv_sec ? time.tv_sec > since.tv_sec : time.tv_nsec >= since.tv_nsec;
}

bool copy_into(int in, int folder, const std::string& name, unsigned mode) {
    const Fd out(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
    if (!out.valid()) return false;
    bool done = ::lseek(in, 0, SEEK_SET) == 0;
    char buf[1 << 16];
    for (ssize_t n; done && (n = ::read(in, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        // A short write counts as failure, so a full disk never leaves a cut file behind.
        done = n > 0 && ::write(out.get(), buf, static_cast<std::size_t>(n)) == n;
    }
    // The umask may have narrowed the mode at creation: 0666 under 022 starts as 0644 and is set
    // back here.
    done = done && ::fchmod(out.get(), mode & 0777) == 0 && ::fsync(out.get()) == 0;
    if (!done) {
        const int error = errno;
        ::unlinkat(folder, name.c_str(), 0);
        // unlinkat may overwrite errno, and exclusively() and the carry's messages still need the
        // first cause.
        errno = error;
    }
    return done;
}

Aside::~Aside() { prune(); }

int Aside::folder(Fd& fd, const fs::path& path) {
    if (fd.valid() || path.empty()) return fd.get();
    Walker walker;
    auto at = walker.place_of(path, true);
    if (!at.ok()) return -1;
    if (::mkdirat(at->folder, at->name.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    // An existing name passes mkdirat, so this open is what refuses a link or a plain file there.
    fd = Fd(::openat(at->folder, at->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return fd.get();
}

void Aside::ours(int from, const std::string& name) {
    const int into = folder(displaced_, own_.empty() ? fs::path() : own_ / "displaced");
    if (into >= 0 && exclusively(name, [&](const std::string& as) {
            return ::renameat2(from, name.c_str(), into, as.c_str(), RENAME_NOREPLACE) == 0;
        })) {
        ++taken_;
        return;
    }
    // Reached also when the rename crosses file systems, which renameat2 cannot do.
    remove_tree(from, name);
}

bool Aside::users(int from, const std::string& name, const fs::path& real) {
    const int into = folder(replaced_, own_.empty() ? fs::path() : own_.parent_path() / "replaced");
    if (into < 0) return false;
    std::string kept;
    // A second name keeps the very file and needs no room; across file systems, its content.
    bool done = exclusively(name, [&](const std::string& as) {
        kept = as;
        return ::linkat(from, name.c_str(), into, as.c_str(), 0) == 0;
    });
    if (!done && errno != EEXIST) {
        // O_NONBLOCK keeps a FIFO from stalling the open; the check on the descriptor then admits
        // only regular files.
        const Fd in(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        done = in.valid() && ::fstat(in.get(), &st) == 0 && S_ISREG(st.st_mode) &&
               exclusively(name, [&](const std::string& as) {
                   kept = as;
                   return copy_into(in.get(), into, as, st.st_mode);
               });
    }
    if (!done) return false;
    // What the panel reads: which of the user's files a sandbox replaced, and where the earlier one is.
    const std::string line = fmt::format("{}\t{}\n", real.string(), (own_.parent_path() / "replaced" / kept).string());
    Walker walker;
    if (auto at = walker.place_of(own_ / kReplacedList, false); at.ok())
        if (Fd list(::openat(at->folder, at->name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)); list.valid())
            (void)!::write(list.get(), line.data(), line.size());
    // True even if the list could not be written: the file itself is already kept.
    return true;
}

void Aside::prune() {
    if (taken_ == 0 || !displaced_.valid()) return;
    std::vector<std::string> names = names_in(displaced_.get(), 4 * kMostDisplaced + static_cast<std::size_t>(taken_));
    if (names.size() <= kMostDisplaced) return;
    // Named by time first: the oldest sort first.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // strtoll stops at the first dash, so names of the same second compare equal and go in no
        // set order.
        return std::strtoll(a.c_str(), nullptr, 10) < std::strtoll(b.c_str(), nullptr, 10);
    });
    // With 40 names, indexes 0 to 7 go and the newest 32 stay.
    for (std::size_t i = 0; i + kMostDisplaced < names.size(); ++i) remove_tree(displaced_.get(), names[i]);
}

}  // namespace kessa::sandbox
