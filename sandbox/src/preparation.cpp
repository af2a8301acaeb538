#include "kessa/sandbox/preparation.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kessa/base/fd.hpp"

namespace kessa::sandbox {

namespace {

namespace fs = std::filesystem;
using base::Err;
using base::Fd;
using Outcome = base::Result<void, std::string>;

// Deeper folders are left out of a copy: settings folders are shallow, and a cycle of folders
// cannot be made, but a hostile tree could be deep enough to exhaust the stack.
constexpr int kMaxDepth = 32;

std::string failure(std::string_view what, const fs::path& path) {
    return fmt::format("cannot {} {}: {}", what, path.string(), std::strerror(errno));
}

// `path` split into its folder, opened by walking from the root without following a link, and its
// last name. The folder is the walker's, valid until its next walk.
struct Place {
    int folder;
    std::string name;
};

// Walks to each path's folder in turn, keeping the folders of its last walk open: the steps come
// in order and mostly share their folders, so each folder on the way is opened once rather than
// once a step. Only the folders of one path are kept, so a name a step moves aside is never one
// of them.
class Walker {
public:
    base::Result<Place, std::string> place_of(const fs::path& given) {
        const fs::path path = given.lexically_normal();
        if (!path.is_absolute() || !path.has_filename() || path.filename() == "..")
            return Err(fmt::format("cannot prepare {}: not an absolute path of a name", given.string()));
        std::vector<std::string> parts;
        for (const auto& part : path.parent_path().relative_path()) {
            if (part == "..") return Err(fmt::format("cannot prepare {}: it names a parent folder", given.string()));
            parts.push_back(part.string());
        }
        if (!root_.valid()) root_ = Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        std::size_t kept = 0;
        while (kept < open_.size() && kept < parts.size() && open_[kept].first == parts[kept]) ++kept;
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(kept), open_.end());
        for (std::size_t i = kept; i < parts.size(); ++i) {
            const int folder = i == 0 ? root_.get() : open_[i - 1].second.get();
            const char* part = parts[i].c_str();
            Fd next(::openat(folder, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // A missing folder on the way is made, the user's own.
            if (!next.valid() && errno == ENOENT && (::mkdirat(folder, part, 0700) == 0 || errno == EEXIST))
                next = Fd(::openat(folder, part, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next.valid()) {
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

private:
    Fd root_;
    std::vector<std::pair<std::string, Fd>> open_;  // the last walk's folders from the root down
};

// A name beside `name` for building it before it appears.
std::string scratch_name(const std::string& name) { return fmt::format(".{}.kessa-new-{}", name, ::getpid()); }

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const auto n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool copy_bytes(int from, int to) {
    char buffer[1 << 16];
    for (;;) {
        const auto n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!write_all(to, {buffer, static_cast<size_t>(n)})) return false;
    }
}

// Opens an existing regular file or folder for reading, never through a link (a fifo does not
// block the open).
Fd open_source(int folder, const std::string& name, bool want_folder) {
    Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (want_folder ? O_DIRECTORY : 0)));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || (want_folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))) return Fd();
    if (!want_folder) {
        const int flags = ::fcntl(fd.get(), F_GETFL);
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

// Copies the entries of `from` into the empty folder `to`: folders and regular files with their
// owner's permissions, links as links; other kinds and what cannot be read are left out.
Outcome copy_tree(int from, int to, const fs::path& where, int depth) {
    DIR* listing = ::fdopendir(::dup(from));
    if (!listing) return Err(failure("list", where));
    Outcome result;
    while (result.ok()) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
            const auto n = ::readlinkat(from, name.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<size_t>(n) >= target.size()) continue;
            target.resize(static_cast<size_t>(n));
            if (::symlinkat(target.c_str(), to, name.c_str()) != 0) result = Err(failure("copy the link", where / name));
        } else if (S_ISDIR(st.st_mode) && depth < kMaxDepth) {
            Fd source = open_source(from, name, true);
            if (!source.valid()) continue;
            if (::mkdirat(to, name.c_str(), 0700) != 0) {
                result = Err(failure("make", where / name));
                break;
            }
            Fd made(::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!made.valid()) {
                result = Err(failure("open", where / name));
                break;
            }
            result = copy_tree(source.get(), made.get(), where / name, depth + 1);
        } else if (S_ISREG(st.st_mode)) {
            Fd source = open_source(from, name, false);
            if (!source.valid()) continue;
            Fd made(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0700));
            if (!made.valid() || !copy_bytes(source.get(), made.get())) result = Err(failure("copy", where / name));
        }
    }
    ::closedir(listing);
    return result;
}

// Removes `name` in `folder` and, when it is a folder, everything in it, never through a link.
void remove_at(int folder, const std::string& name, int depth = 0) {
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return;
    if (Fd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); inner.valid() && depth <= kMaxDepth) {
        if (DIR* listing = ::fdopendir(::dup(inner.get()))) {
            while (const dirent* entry = ::readdir(listing)) {
                const std::string each = entry->d_name;
                if (each != "." && each != "..") remove_at(inner.get(), each, depth + 1);
            }
            ::closedir(listing);
        }
    }
    ::unlinkat(folder, name.c_str(), AT_REMOVEDIR);
}

Outcome make_file(const Preparation& step, const Place& at) {
    std::string content = step.seed;
    if (!step.copy_from.empty()) {
        Walker sources;
        if (auto source = sources.place_of(step.copy_from); source.ok()) {
            if (Fd fd = open_source(source->folder, source->name, false); fd.valid()) {
                std::string read;
                char buffer[1 << 16];
                ssize_t n;
                while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0) read.append(buffer, static_cast<size_t>(n));
                if (n == 0) content = std::move(read);
            }
        }
    }
    const std::string scratch = scratch_name(at.name);
    ::unlinkat(at.folder, scratch.c_str(), 0);  // left by an earlier start that died here
    Fd fd(::openat(at.folder, scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return Err(failure("make", step.path));
    const bool written = ::fchmod(fd.get(), step.mode) == 0 && write_all(fd.get(), content) && ::fsync(fd.get()) == 0;
    if (!written || (::renameat2(at.folder, scratch.c_str(), at.folder, at.name.c_str(), RENAME_NOREPLACE) != 0 && errno != EEXIST)) {
        const auto error = failure("make", step.path);
        ::unlinkat(at.folder, scratch.c_str(), 0);
        return Err(error);
    }
    ::unlinkat(at.folder, scratch.c_str(), 0);  // still there only when another start made the file first
    return {};
}

Outcome make_folder(const Preparation& step, const Place& at) {
    std::optional<Fd> source;
    if (!step.copy_from.empty()) {
        Walker sources;
        if (auto from = sources.place_of(step.copy_from); from.ok()) {
            if (Fd fd = open_source(from->folder, from->name, true); fd.valid()) source = std::move(fd);
        }
    }
    // A copy is built under another name and renamed into place, so that a start that dies half
    // way leaves no partial copy to be taken for the whole one.
    const std::string name = source ? scratch_name(at.name) : at.name;
    if (source) remove_at(at.folder, name);  // left by an earlier start that died here
    if (::mkdirat(at.folder, name.c_str(), 0700) != 0) {
        if (errno == EEXIST && !source) return {};
        return Err(failure("make", step.path));
    }
    Fd made(::openat(at.folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made.valid() || ::fchmod(made.get(), step.mode) != 0) return Err(failure("make", step.path));
    if (!source) return {};
    auto copied = copy_tree(source->get(), made.get(), step.copy_from, 0);
    if (copied.ok() && ::renameat2(at.folder, name.c_str(), at.folder, at.name.c_str(), RENAME_NOREPLACE) != 0 &&
        errno != EEXIST)
        copied = Err(failure("make", step.path));
    remove_at(at.folder, name);  // gone unless the copy failed or another start won
    return copied;
}

// What is in the way moved aside beside it, never deleted: it may be something the user or the
// command made.
Outcome displace(const Preparation& step, const Place& at) {
    const std::string aside = fmt::format("{}.displaced-{}", at.name, std::time(nullptr));
    if (::renameat(at.folder, at.name.c_str(), at.folder, aside.c_str()) != 0)
        return Err(failure("move aside", step.path));
    return {};
}

// A link made, or put right when it points elsewhere (a link's own target is never followed).
Outcome make_link(const Preparation& step, const Place& at) {
    struct stat st {};
    if (::fstatat(at.folder, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) {
            std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
            const auto n = ::readlinkat(at.folder, at.name.c_str(), target.data(), target.size());
            if (n >= 0 && static_cast<size_t>(n) < target.size() && target.substr(0, static_cast<size_t>(n)) == step.link_to.string())
                return {};
            if (::unlinkat(at.folder, at.name.c_str(), 0) != 0) return Err(failure("replace the link", step.path));
        } else if (auto moved = displace(step, at); !moved.ok()) {
            return moved;
        }
    }
    if (::symlinkat(step.link_to.c_str(), at.folder, at.name.c_str()) != 0) return Err(failure("make the link", step.path));
    return {};
}

Outcome prepare(const Preparation& step, Walker& walker) {
    auto at = walker.place_of(step.path);
    if (!at.ok()) return Err(at.error());
    if (!step.link_to.empty()) return make_link(step, *at);
    struct stat st {};
    if (::fstatat(at->folder, at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // A link is left as it is: nothing is made through it. Something of the other kind (the
        // real home's entry changed from file to folder since the last start) would fail the
        // mount laid on it, so it moves aside.
        if (S_ISLNK(st.st_mode) || (step.folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))) return {};
        if (auto moved = displace(step, *at); !moved.ok()) return moved;
    } else if (errno != ENOENT) {
        return Err(failure("look at", step.path));
    }
    return step.folder ? make_folder(step, *at) : make_file(step, *at);
}

}  // namespace

Outcome apply_preparations(const std::vector<Preparation>& steps) {
    Walker walker;
    for (const auto& step : steps)
        if (auto done = prepare(step, walker); !done.ok()) return done;
    return {};
}

}  // namespace kessa::sandbox
