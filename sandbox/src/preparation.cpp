#include "kessa/sandbox/preparation.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kessa/base/fd.hpp"
#include "kessa/base/path_within.hpp"

namespace kessa::sandbox {

namespace {

namespace fs = std::filesystem;
using base::Err;
using base::Fd;
using Outcome = base::Result<void, std::string>;

// Deeper folders are left out of a copy: settings folders are shallow, and a cycle of folders
// cannot be made, but a hostile tree could be deep enough to exhaust the stack.
constexpr int kMaxDepth = 32;
// What a copy's fingerprint of a user's folder looks at, at most.
constexpr int kMostFingerprinted = 1024;
constexpr int kFingerprintDepth = 1;  // below the folder's own entries
// What is moved aside within the sandbox's own folder is kept, the newest this many.
constexpr std::size_t kMostDisplaced = 32;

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
    // With `make`, missing folders on the way are made (0700, the user's own).
    base::Result<Place, std::string> place_of(const fs::path& given, bool make = true) {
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
            if (!next.valid() && errno == ENOENT && make && (::mkdirat(folder, part, 0700) == 0 || errno == EEXIST))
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

// FNV-1a, the same on every run and build.
std::uint64_t hashed(std::string_view text, std::uint64_t hash = 0xcbf29ce484222325ull) {
    for (unsigned char c : text) hash = (hash ^ c) * 0x100000001b3ull;
    return hash;
}

// The names in an open folder, but "." and "..".
std::vector<std::string> names_in(int folder) {
    std::vector<std::string> names;
    DIR* listing = ::fdopendir(::dup(folder));
    if (!listing) return names;
    while (const dirent* entry = ::readdir(listing))
        if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..") names.emplace_back(entry->d_name);
    ::closedir(listing);
    return names;
}

std::string stamp(const struct stat& st) {
    return fmt::format("{:o} {} {}.{} {}", st.st_mode, static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                       st.st_mtim.tv_nsec, static_cast<std::uint64_t>(st.st_ino));
}

// What a folder holds as one hash: its entries' names, kinds, sizes and times, two levels down
// (a settings folder's files and their own folders: a command, a skill's SKILL.md), at most
// kMostFingerprinted of them. Deeper changes are seen with the next one nearer the top.
void fingerprint_tree(int folder, std::uint64_t& hash, int depth, int& seen) {
    std::vector<std::string> names = names_in(folder);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (++seen > kMostFingerprinted) return;
        struct stat st {};
        if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        hash = hashed(name + "\n" + stamp(st) + "\n", hash);
        if (S_ISDIR(st.st_mode) && depth < kFingerprintDepth)
            if (Fd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)); inner.valid())
                fingerprint_tree(inner.get(), hash, depth + 1, seen);
    }
}

class Preparer {
public:
    explicit Preparer(fs::path own) : own_(std::move(own)) {}

    Outcome run(const std::vector<Preparation>& steps) {
        if (!own_.empty()) {
            seeds_ = read_list("private-copies");
            stand_ins_before_ = read_list("stand-ins");
        }
        for (const auto& step : steps) {
            if (auto done = prepare(step); !done.ok()) return done;
            if (!step.stands_for.empty()) stand_ins_[step.path.lexically_normal().string()] = step.stands_for.string();
        }
        if (!own_.empty()) {
            tidy_stand_ins();
            gather_displaced(own_ / "home");
            prune_displaced();
            if (seeds_changed_) write_list("private-copies", seeds_);
        }
        return {};
    }

private:
    Outcome prepare(const Preparation& step) {
        auto at = walker_.place_of(step.path);
        if (!at.ok()) return Err(at.error());
        if (!step.link_to.empty()) return make_link(step, *at);
        if (!step.copy_from.empty()) return make_copy(step, *at);
        struct stat st {};
        if (::fstatat(at->folder, at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // Something of the other kind (the real home's entry changed from file to folder since
            // the last start), or a link where a folder or file belongs, would fail the mount laid
            // on it, or lead it elsewhere: it moves aside.
            if (!S_ISLNK(st.st_mode) && (step.folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode))) return {};
            if (auto moved = displace(step.path, *at); !moved.ok()) return moved;
        } else if (errno != ENOENT) {
            return Err(failure("look at", step.path));
        }
        return step.folder ? make_folder(step, *at, {}) : make_file(step, *at, step.seed);
    }

    // A private copy: kept while the user's is as it was when it was made, made again from the
    // user's when that changed (or the copy is not what it should be).
    Outcome make_copy(const Preparation& step, const Place& at) {
        const std::string now = fingerprint(step.copy_from);
        struct stat st {};
        const bool there = ::fstatat(at.folder, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        const bool right_kind = there && !S_ISLNK(st.st_mode) && (step.folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
        if (right_kind && (step.once || recorded(step.path) == now)) return {};
        if (there && !step.once && right_kind && recorded(step.path).empty() && own_.empty()) return {};
        Outcome made;
        if (there) {
            // Built beside first, then put in place of the old one, which moves aside.
            made = step.folder ? make_folder(step, at, scratch_name(at.name)) : make_file(step, at, std::nullopt, scratch_name(at.name));
            if (!made.ok()) return made;
            // Swapped in one step (a start mounting it meanwhile finds the one or the other, never
            // nothing), then the old one moves aside from the scratch name.
            const std::string scratch = scratch_name(at.name);
            if (::renameat2(at.folder, scratch.c_str(), at.folder, at.name.c_str(), RENAME_EXCHANGE) != 0) {
                const auto error = failure("make", step.path);
                remove_at(at.folder, scratch);
                return Err(error);
            }
            if (auto moved = displace(step.path.parent_path() / scratch, at, scratch); !moved.ok()) return moved;
        } else {
            made = step.folder ? make_folder(step, at, {}) : make_file(step, at, std::nullopt);
            if (!made.ok()) return made;
        }
        if (!step.once) record(step.path, now);
        return {};
    }

    // A file with `content`, or with the content of the step's copy when there is none (its seed
    // where that cannot be read), appearing whole under `name` (its own name when empty) or not at
    // all; another start that made it first wins.
    Outcome make_file(const Preparation& step, const Place& at, std::optional<std::string> content, const std::string& name = {}) {
        if (!content) {
            content = step.seed;
            if (auto source = sources_.place_of(step.copy_from, false); source.ok()) {
                if (Fd fd = open_source(source->folder, source->name, false); fd.valid()) {
                    std::string read;
                    char buffer[1 << 16];
                    ssize_t n;
                    while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0) read.append(buffer, static_cast<size_t>(n));
                    if (n == 0) content = std::move(read);
                }
            }
        }
        const std::string final_name = name.empty() ? at.name : name;
        const std::string scratch = scratch_name(final_name) + ".tmp";
        ::unlinkat(at.folder, scratch.c_str(), 0);  // left by an earlier start that died here
        Fd fd(::openat(at.folder, scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) return Err(failure("make", step.path));
        // Flushed before it takes its name, so that a crash leaves the old file or the whole new
        // one; an empty one has nothing to lose.
        const bool written = ::fchmod(fd.get(), step.mode) == 0 && write_all(fd.get(), *content) &&
                             (content->empty() || ::fsync(fd.get()) == 0);
        if (!name.empty()) ::unlinkat(at.folder, final_name.c_str(), 0);
        if (!written ||
            (::renameat2(at.folder, scratch.c_str(), at.folder, final_name.c_str(), RENAME_NOREPLACE) != 0 && errno != EEXIST)) {
            const auto error = failure("make", step.path);
            ::unlinkat(at.folder, scratch.c_str(), 0);
            return Err(error);
        }
        ::unlinkat(at.folder, scratch.c_str(), 0);  // still there only when another start made the file first
        return {};
    }

    // A folder, with a copy of the step's `copy_from` in it where there is one, under `name` (its
    // own when empty); another start that made it first wins.
    Outcome make_folder(const Preparation& step, const Place& at, const std::string& name) {
        std::optional<Fd> source;
        if (!step.copy_from.empty()) {
            if (auto from = sources_.place_of(step.copy_from, false); from.ok()) {
                if (Fd fd = open_source(from->folder, from->name, true); fd.valid()) source = std::move(fd);
            }
        }
        // A copy is built under another name and renamed into place, so that a start that dies half
        // way leaves no partial copy to be taken for the whole one.
        const std::string final_name = name.empty() ? at.name : name;
        const bool built = source.has_value() || !name.empty();
        const std::string made_as = built ? scratch_name(final_name) + ".tmp" : final_name;
        if (built) remove_at(at.folder, made_as);  // left by an earlier start that died here
        if (!name.empty()) remove_at(at.folder, final_name);
        if (::mkdirat(at.folder, made_as.c_str(), 0700) != 0) {
            if (errno == EEXIST && !built) return {};
            return Err(failure("make", step.path));
        }
        Fd made(::openat(at.folder, made_as.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!made.valid() || ::fchmod(made.get(), step.mode) != 0) return Err(failure("make", step.path));
        if (!built) return {};
        Outcome copied = source ? copy_tree(source->get(), made.get(), step.copy_from, 0) : Outcome{};
        if (copied.ok() && ::renameat2(at.folder, made_as.c_str(), at.folder, final_name.c_str(), RENAME_NOREPLACE) != 0 &&
            errno != EEXIST)
            copied = Err(failure("make", step.path));
        remove_at(at.folder, made_as);  // gone unless the copy failed or another start won
        return copied;
    }

    // A link made, or put right when it points elsewhere (a link's own target is never followed);
    // anything else in its place moves aside.
    Outcome make_link(const Preparation& step, const Place& at) {
        for (int tries = 0; tries < 3; ++tries) {
            struct stat st {};
            if (::fstatat(at.folder, at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISLNK(st.st_mode)) {
                    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
                    const auto n = ::readlinkat(at.folder, at.name.c_str(), target.data(), target.size());
                    if (n >= 0 && static_cast<size_t>(n) < target.size() && target.substr(0, static_cast<size_t>(n)) == step.link_to.string())
                        return {};
                    if (::unlinkat(at.folder, at.name.c_str(), 0) != 0 && errno != ENOENT) return Err(failure("replace the link", step.path));
                } else if (auto moved = displace(step.path, at); !moved.ok()) {
                    return moved;
                }
            }
            if (::symlinkat(step.link_to.c_str(), at.folder, at.name.c_str()) == 0) return {};
            if (errno != EEXIST) break;  // another start made something there meanwhile: look again
        }
        return Err(failure("make the link", step.path));
    }

    // What is in the way moved aside, never deleted: it may be something the user or the command
    // made. Within the sandbox's own folder it goes out of the command's sight; elsewhere beside.
    // `name` (default: the place's own) in the place's folder.
    Outcome displace(const fs::path& path, const Place& at, const std::string& name = {}) {
        const std::string& here = name.empty() ? at.name : name;
        const auto stamp = std::time(nullptr);
        if (!own_.empty() && base::lies_within(path, own_) && path != own_ && !base::lies_within(path, own_ / "displaced")) {
            const std::string aside_name = fmt::format("{}-{}-{}", stamp, ++displaced_, path.filename().string());
            auto aside = aside_.place_of(own_ / "displaced" / aside_name);
            if (!aside.ok()) return Err(aside.error());
            if (::renameat(at.folder, here.c_str(), aside->folder, aside->name.c_str()) == 0 || errno == ENOENT) return {};
            return Err(failure("move aside", path));
        }
        const std::string aside = fmt::format("{}.displaced-{}-{}", here, stamp, ++displaced_);
        if (::renameat(at.folder, here.c_str(), at.folder, aside.c_str()) != 0 && errno != ENOENT)
            return Err(failure("move aside", path));
        return {};
    }

    // What the user's `source` is now: its kind, size, times and, for a folder, what it holds. "-"
    // when it is not there (or not reachable without a link).
    std::string fingerprint(const fs::path& source) {
        if (source.empty()) return "-";
        const auto at = sources_.place_of(source, false);
        if (!at.ok()) return "-";
        struct stat st {};
        if (::fstatat(at->folder, at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) return "-";
        if (!S_ISDIR(st.st_mode)) return "f " + stamp(st);
        Fd folder = open_source(at->folder, at->name, true);
        if (!folder.valid()) return "-";
        std::uint64_t hash = hashed(stamp(st));
        int seen = 0;
        fingerprint_tree(folder.get(), hash, 0, seen);
        return fmt::format("d {:016x}", hash);
    }

    // What each private copy was last made from.
    std::string recorded(const fs::path& copy) const {
        const auto it = seeds_.find(copy.lexically_normal().string());
        return it == seeds_.end() ? std::string() : it->second;
    }
    void record(const fs::path& copy, const std::string& fingerprint) {
        if (own_.empty()) return;
        seeds_[copy.lexically_normal().string()] = fingerprint;
        seeds_changed_ = true;
    }

    // A list the sandbox keeps in its own folder: a line each, "PATH" or "PATH\tVALUE".
    std::map<std::string, std::string> read_list(const char* name) {
        std::map<std::string, std::string> out;
        const auto at = lists_.place_of(own_ / name, false);
        if (!at.ok()) return out;
        Fd fd = open_source(at->folder, at->name, false);
        if (!fd.valid()) return out;
        std::string text;
        char buf[1 << 14];
        for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = text.substr(start, end - start);
            const auto tab = line.find('\t');
            out[line.substr(0, tab)] = tab == std::string::npos ? std::string() : line.substr(tab + 1);
        }
        return out;
    }
    void write_list(const char* name, const std::map<std::string, std::string>& list) {
        std::string text;
        for (const auto& [path, value] : list) text += value.empty() ? path + "\n" : path + "\t" + value + "\n";
        auto at = lists_.place_of(own_ / name);
        if (!at.ok()) return;
        // Replaced whole: written beside, then renamed over the old list.
        const std::string scratch = scratch_name(at->name) + ".tmp";
        ::unlinkat(at->folder, scratch.c_str(), 0);
        Fd fd(::openat(at->folder, scratch.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid() || !write_all(fd.get(), text)) {
            ::unlinkat(at->folder, scratch.c_str(), 0);
            return;
        }
        struct stat st {};
        if (::fstatat(at->folder, at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
            (void)displace(own_ / name, *at);  // anything but a file in its place
        if (::renameat(at->folder, scratch.c_str(), at->folder, at->name.c_str()) != 0) ::unlinkat(at->folder, scratch.c_str(), 0);
    }

    // Stand-ins made at an earlier start for entries that are gone now: removed where empty (as
    // made), moved aside where something was written into them while nothing lay over them. One
    // this start does not lay, for an entry that is still there (another working folder's project),
    // is another start's, perhaps running: it stays.
    void tidy_stand_ins() {
        Walker walker;
        auto list = stand_ins_;
        for (const auto& [gone, entry] : stand_ins_before_) {
            if (stand_ins_.count(gone) || !base::lies_within(gone, own_)) continue;
            struct stat there {};
            if (!entry.empty() && ::lstat(entry.c_str(), &there) == 0) {
                list.emplace(gone, entry);
                continue;
            }
            auto at = walker.place_of(gone, false);
            if (!at.ok()) continue;
            struct stat st {};
            if (::fstatat(at->folder, at->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const bool empty_file = S_ISREG(st.st_mode) && st.st_size == 0;
            if (S_ISLNK(st.st_mode) || empty_file) {
                ::unlinkat(at->folder, at->name.c_str(), 0);
            } else if (!S_ISDIR(st.st_mode) || ::unlinkat(at->folder, at->name.c_str(), AT_REMOVEDIR) != 0) {
                (void)displace(gone, *at);
            }
        }
        if (list != stand_ins_before_) write_list("stand-ins", list);
    }

    // What earlier starts moved aside beside its place in the home's top level ("NAME.displaced-TIME",
    // as they did before they kept it out of sight), gathered out of sight too.
    void gather_displaced(const fs::path& folder) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        Fd held(fd);
        for (const auto& name : names_in(fd)) {
            const auto mark = name.rfind(".displaced-");
            if (mark == std::string::npos || mark == 0) continue;
            const std::string_view stamp = std::string_view(name).substr(mark + 11);
            if (stamp.empty() || stamp.find_first_not_of("0123456789-") != std::string_view::npos) continue;
            if (stand_ins_.count((folder / name).lexically_normal().string())) continue;  // a home entry of that name
            (void)displace(folder / name, Place{fd, name});
        }
    }

    void prune_displaced() {
        const fs::path folder = own_ / "displaced";
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        Fd held(fd);
        std::vector<std::string> names = names_in(fd);
        if (names.size() <= kMostDisplaced) return;
        // Named by time first: the oldest sort first.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return std::strtoll(a.c_str(), nullptr, 10) < std::strtoll(b.c_str(), nullptr, 10);
        });
        for (std::size_t i = 0; i + kMostDisplaced < names.size(); ++i) remove_at(fd, names[i]);
    }

    fs::path own_;
    Walker walker_, aside_, sources_, lists_;
    std::map<std::string, std::string> stand_ins_, stand_ins_before_;  // each stand-in's path, the entry it stands for
    std::map<std::string, std::string> seeds_;  // each private copy's path, what it was last made from
    bool seeds_changed_ = false;
    unsigned displaced_ = 0;
};

}  // namespace

Outcome apply_preparations(const std::vector<Preparation>& steps, const fs::path& own) {
    return Preparer(own.empty() ? fs::path() : own.lexically_normal()).run(steps);
}

base::Result<Fd, std::string> lock_preparations(const fs::path& own) {
    Walker walker;
    auto at = walker.place_of(own / "lock");
    if (!at.ok()) return Err(at.error());
    Fd fd(::openat(at->folder, at->name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return Err(failure("lock", own / "lock"));
    while (::flock(fd.get(), LOCK_EX) != 0)
        if (errno != EINTR) return Err(failure("lock", own / "lock"));
    return fd;
}

}  // namespace kessa::sandbox
