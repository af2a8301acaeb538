#include "kessa/sandbox/preparation.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kessa/base/fd.hpp"

namespace kessa::sandbox {
namespace fs = std::filesystem;

namespace {

using base::Fd;

std::string os_error(const std::string& what, const fs::path& p) {
    return fmt::format("cannot {} {}: {}", what, p.string(), std::strerror(errno));
}

bool write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Missing folders above `p`, made as the user's own (0700); a link on the way is not followed.
base::Result<void, std::string> make_parents(const fs::path& p) {
    fs::path at = p.root_path();
    for (const auto& part : p.parent_path().relative_path()) {
        at /= part;
        struct stat st{};
        if (::lstat(at.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return base::Err(fmt::format("cannot prepare {}: {} is not a folder", p.string(), at.string()));
            continue;
        }
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return base::Err(os_error("make the folder", at));
    }
    return base::Ok{};
}

// What is in the way moved aside beside it, never deleted: it may be something the command made.
base::Result<void, std::string> displace(const fs::path& p) {
    const fs::path aside = p.string() + fmt::format(".displaced-{}", std::time(nullptr));
    if (::rename(p.c_str(), aside.c_str()) != 0) return base::Err(os_error("move aside", p));
    return base::Ok{};
}

base::Result<void, std::string> copy_file(const fs::path& from, const fs::path& to, unsigned mode) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0) return base::Err(os_error("read", from));
    Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (out.get() < 0) return base::Err(os_error("make", to));
    char buf[65536];
    for (ssize_t n; (n = ::read(in.get(), buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || !write_all(out.get(), std::string(buf, static_cast<std::size_t>(n)))) return base::Err(os_error("copy", from));
    }
    return base::Ok{};
}

base::Result<void, std::string> prepare_one(const Preparation& p) {
    if (auto parents = make_parents(p.path); !parents) return parents;
    struct stat st{};
    const bool present = ::lstat(p.path.c_str(), &st) == 0;
    if (!p.link_to.empty()) {
        if (present && S_ISLNK(st.st_mode)) {
            std::error_code ec;
            if (fs::read_symlink(p.path, ec) == p.link_to) return base::Ok{};
            if (::unlink(p.path.c_str()) != 0) return base::Err(os_error("replace the link", p.path));
        } else if (present) {
            if (auto moved = displace(p.path); !moved) return moved;
        }
        if (::symlink(p.link_to.c_str(), p.path.c_str()) != 0) return base::Err(os_error("make the link", p.path));
        return base::Ok{};
    }
    if (present && (p.folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))) return base::Ok{};
    if (present)
        if (auto moved = displace(p.path); !moved) return moved;
    if (p.folder) {
        if (::mkdir(p.path.c_str(), p.mode) != 0) return base::Err(os_error("make the folder", p.path));
        if (!p.copy_from.empty()) {
            std::error_code ec;
            fs::copy(p.copy_from, p.path, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
            if (ec) return base::Err(fmt::format("cannot copy {}: {}", p.copy_from.string(), ec.message()));
        }
        return base::Ok{};
    }
    struct stat from{};
    if (!p.copy_from.empty() && ::lstat(p.copy_from.c_str(), &from) == 0 && S_ISREG(from.st_mode))
        return copy_file(p.copy_from, p.path, p.mode);
    Fd out(::open(p.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, p.mode));
    if (out.get() < 0 || !write_all(out.get(), p.seed)) return base::Err(os_error("make", p.path));
    return base::Ok{};
}

}  // namespace

base::Result<void, std::string> apply_preparations(const std::vector<Preparation>& prepare) {
    // Modes as asked, whatever the caller's umask.
    const mode_t mask = ::umask(0);
    for (const auto& p : prepare) {
        if (auto done = prepare_one(p); !done) {
            ::umask(mask);
            return done;
        }
    }
    ::umask(mask);
    return base::Ok{};
}

}  // namespace kessa::sandbox
