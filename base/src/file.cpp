#include "kessa/base/file.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <mutex>
#include <utility>

#include "kessa/base/fd.hpp"

namespace kessa::base {
namespace fs = std::filesystem;
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

class FileCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "kessa.file"; }
    std::string message(int e) const override {
        switch (static_cast<FileError>(e)) {
            case FileError::NotRegular: return "not a regular file";
            case FileError::TooLarge: return "too large";
        }
        return "unknown file error";
    }
};

std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}

BeforeReplaceHook::Hook& installed_hook() {
    static BeforeReplaceHook::Hook hook;
    return hook;
}

std::error_code run_before_replace_hook(const fs::path& temp, const fs::path& target) {
    BeforeReplaceHook::Hook hook;
    {
        std::lock_guard lock(hook_mutex());
        hook = installed_hook();
    }
    return hook ? hook(temp, target) : std::error_code{};
}

fs::path folder_of(const fs::path& path) { return path.parent_path().empty() ? fs::path(".") : path.parent_path(); }

// Makes a rename or link in the folder durable; a folder that cannot be flushed is no reason to fail.
void sync_folder(const fs::path& path) {
    Fd dir(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
}

// Flags that open a file for reading without waiting on a FIFO's writer or becoming a device's terminal.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// `fd` (just opened) when it is a regular file, with its status in `st`.
Result<Fd, std::error_code> regular_only(Fd fd, struct stat& st) {
    if (fd.get() < 0) return Err(last_error());
    if (::fstat(fd.get(), &st) != 0) return Err(last_error());
    if (S_ISDIR(st.st_mode)) return Err(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(st.st_mode)) return Err(make_error_code(FileError::NotRegular));
    return fd;
}

Result<Fd, std::error_code> open_regular(const fs::path& path, struct stat& st) {
    return regular_only(Fd(::open(path.c_str(), kReadFlags)), st);
}

Result<void, std::error_code> write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(last_error());
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return Ok{};
}

// Calls `take` with each piece of the file read from `fd` to its end.
template <class Take>
Result<void, std::error_code> read_all(int fd, Take take) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err(last_error());
        }
        if (n == 0) return Ok{};
        if (auto taken = take(std::string_view(buf, static_cast<std::size_t>(n))); !taken) return taken;
    }
}

// Creates the temporary sibling afresh, fills it through `fill` and flushes it; on any failure it
// is removed again. Whatever stood at the name (a leftover of a dead process that had our pid, a
// link someone planted) is unlinked first, and O_EXCL makes sure the file written is the one made here.
template <class Fill>
Result<fs::path, std::error_code> make_temp_sibling(const fs::path& target, unsigned mode, Fill fill) {
    auto temp = temp_sibling(target);
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return Err(last_error());
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) return Err(last_error());
    auto failed = [&](std::error_code error) -> Result<fs::path, std::error_code> {
        ::unlink(temp.c_str());
        return Err(error);
    };
    // The creation mask must not narrow the mode asked for.
    if (::fchmod(fd.get(), mode) != 0) return failed(last_error());
    if (auto filled = fill(fd.get()); !filled) return failed(filled.error());
    if (::fsync(fd.get()) != 0) return failed(last_error());
    if (::close(fd.release()) != 0) return failed(last_error());
    return temp;
}

// "20261214T093000Z": the UTC second, without the separators a file name is better off without.
std::string compact_utc(Timestamp t) {
    std::string text = format_rfc3339(std::chrono::floor<std::chrono::seconds>(t));
    std::erase_if(text, [](char c) { return c == '-' || c == ':'; });
    return text;
}

}  // namespace

const std::error_category& file_category() {
    static const FileCategory category;
    return category;
}

std::error_code make_error_code(FileError e) { return {static_cast<int>(e), file_category()}; }

Result<std::string, std::error_code> read_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Err(last_error());
    std::string out;
    auto read = read_all(fd.get(), [&](std::string_view piece) -> Result<void, std::error_code> {
        out.append(piece);
        return Ok{};
    });
    if (!read) return Err(read.error());
    return out;
}

namespace {

// The whole of the regular file open at `fd`, of at most `max_bytes`.
Result<std::string, std::error_code> read_bounded(Result<Fd, std::error_code> fd, const struct stat& st,
                                                  std::size_t max_bytes) {
    if (!fd) return Err(fd.error());
    const auto too_large = make_error_code(FileError::TooLarge);
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return Err(too_large);
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    // The file may grow while it is read: the cap holds for what is read, not for what stat said.
    auto read = read_all(fd->get(), [&](std::string_view piece) -> Result<void, std::error_code> {
        if (piece.size() > max_bytes - out.size()) return Err(too_large);
        out.append(piece);
        return Ok{};
    });
    if (!read) return Err(read.error());
    return out;
}

}  // namespace

Result<std::string, std::error_code> read_regular_file(const fs::path& path, std::size_t max_bytes) {
    struct stat st{};
    auto fd = open_regular(path, st);
    return read_bounded(std::move(fd), st, max_bytes);
}

fs::path temp_sibling(const fs::path& target) {
    auto name = target.filename().string() + "." + std::to_string(::getpid()) + ".tmp";
    return target.parent_path() / name;
}

Result<fs::path, std::error_code> write_temp_sibling(const fs::path& target, std::string_view data, unsigned mode) {
    return make_temp_sibling(target, mode, [&](int fd) { return write_all(fd, data); });
}

Result<void, std::error_code> replace_with(const fs::path& temp, const fs::path& target) {
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        auto error = last_error();
        ::unlink(temp.c_str());
        return Err(error);
    }
    sync_folder(target);
    return Ok{};
}

void remove_stale_temp_siblings(const fs::path& target) {
    const std::string prefix = target.filename().string() + ".";
    constexpr std::string_view suffix = ".tmp";
    std::error_code ec;
    for (fs::directory_iterator it(folder_of(target), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
            continue;
        const char* first = name.data() + prefix.size();
        const char* last = name.data() + name.size() - suffix.size();
        pid_t pid = 0;
        auto [stop, parsed] = std::from_chars(first, last, pid);
        // Digits only: no sign, and never pid 0 or below, which kill() takes for process groups.
        if (parsed != std::errc{} || stop != last || *first < '0' || *first > '9' || pid <= 0) continue;
        // Our own name is replaced when it is written; EPERM means the process runs as another user.
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        std::error_code kind;
        if (it->symlink_status(kind).type() == fs::file_type::directory) continue;
        ::unlink(it->path().c_str());
    }
}

Result<void, std::error_code> write_file_atomic(const fs::path& target, std::string_view data, unsigned mode) {
    remove_stale_temp_siblings(target);
    auto temp = write_temp_sibling(target, data, mode);
    if (!temp) return Err(temp.error());
    if (auto injected = run_before_replace_hook(*temp, target)) {
        ::unlink(temp->c_str());
        return Err(injected);
    }
    return replace_with(*temp, target);
}

Result<void, std::error_code> rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Ok{};
    // Some file systems lack the no-replace rename; a hard link never replaces either.
    if ((errno != EINVAL && errno != ENOSYS) || ::link(from.c_str(), to.c_str()) != 0) return Err(last_error());
    ::unlink(from.c_str());
    return Ok{};
}

namespace {

// Renames `from` to the first free "{name}.damaged-{stamp}" (then "-2", "-3", ...) beside `file`.
Result<fs::path, std::error_code> rename_to_damaged_name(const fs::path& from, const fs::path& file, Timestamp now) {
    const std::string base = file.filename().string() + ".damaged-" + compact_utc(now);
    for (int n = 1;; ++n) {
        const fs::path aside = file.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
        auto moved = rename_no_replace(from, aside);
        if (moved) {
            sync_folder(aside);
            return aside;
        }
        if (moved.error() != std::errc::file_exists || n == 1000) return Err(moved.error());
    }
}

}  // namespace

Result<fs::path, std::error_code> set_aside_damaged(const fs::path& file, Timestamp now) {
    struct stat st{};
    auto source = open_regular(file, st);
    if (!source) return Err(source.error());
    // Copied in pieces, so a damaged file of any size costs no memory.
    auto temp = make_temp_sibling(file, 0600, [&](int out) {
        return read_all(source->get(), [&](std::string_view piece) { return write_all(out, piece); });
    });
    if (!temp) return Err(temp.error());
    auto copy = rename_to_damaged_name(*temp, file, now);
    if (!copy) ::unlink(temp->c_str());
    return copy;
}

Result<fs::path, std::error_code> move_aside_damaged(const fs::path& file, Timestamp now) {
    return rename_to_damaged_name(file, file, now);
}

void create_private_folders(const fs::path& dir) {
    fs::path built;
    for (const auto& part : dir) {
        built /= part;
        if (::mkdir(built.c_str(), 0700) == 0) ::chmod(built.c_str(), 0700);
    }
}

namespace {

// Whether `relative` may be walked beneath a folder: relative, and every part a plain name.
bool plain_relative(const fs::path& relative) {
    if (relative.empty() || relative.has_root_path()) return false;
    for (const auto& part : relative)
        if (part.empty() || part == "." || part == "..") return false;
    return true;
}

// Opens the folder `name` in the folder open at `dir`, not following a link there: ELOOP for a
// link (where the kernel says only ENOTDIR).
Fd open_folder_at(int dir, const char* name) {
    Fd fd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st{};
    if (!fd.valid() && errno == ENOTDIR)
        errno = ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
    return fd;
}

}  // namespace

Result<Fd, std::error_code> open_beneath(int dir, const fs::path& relative, int flags, unsigned mode) {
    if (!plain_relative(relative)) return Err(std::make_error_code(std::errc::invalid_argument));
    Fd held;  // the folder reached so far, past `dir`
    int at = dir;
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        if (std::next(part) == relative.end()) {
            Fd fd(::openat(at, part->c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
            if (fd.get() < 0) return Err(last_error());
            return fd;
        }
        held = open_folder_at(at, part->c_str());
        if (!held.valid()) return Err(last_error());
        at = held.get();
    }
    return Err(std::make_error_code(std::errc::invalid_argument));  // not reached: the path has a part
}

Result<Fd, std::error_code> make_folders_beneath(int dir, const fs::path& relative, LastPart last) {
    if (!plain_relative(relative)) return Err(std::make_error_code(std::errc::invalid_argument));
    Fd held;
    int at = dir;
    for (auto part = relative.begin(); part != relative.end(); ++part) {
        const bool made = ::mkdirat(at, part->c_str(), 0700) == 0;
        if (!made && (errno != EEXIST || (last == LastPart::MustBeNew && std::next(part) == relative.end())))
            return Err(last_error());
        Fd next = open_folder_at(at, part->c_str());
        if (!next.valid()) return Err(last_error());
        // The creation mask must not narrow the mode: the folder stays its owner's to enter.
        if (made) ::fchmod(next.get(), 0700);
        held = std::move(next);
        at = held.get();
    }
    return held;
}

Result<std::string, std::error_code> read_regular_file_beneath(int dir, const fs::path& relative,
                                                               std::size_t max_bytes) {
    struct stat st{};
    auto opened = open_beneath(dir, relative, kReadFlags);
    if (!opened) return Err(opened.error());
    auto fd = regular_only(std::move(*opened), st);
    return read_bounded(std::move(fd), st, max_bytes);
}

Result<void, std::error_code> write_file_atomic_beneath(int dir, const std::string& name, std::string_view data,
                                                        unsigned mode) {
    if (!plain_relative(name) || fs::path(name).filename() != name)
        return Err(std::make_error_code(std::errc::invalid_argument));
    const std::string temp = temp_sibling(name).string();
    // Whatever stands at the temporary name goes first, so that the file written is the one made here.
    if (::unlinkat(dir, temp.c_str(), 0) != 0 && errno != ENOENT) return Err(last_error());
    Fd fd(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) return Err(last_error());
    auto failed = [&](std::error_code error) -> Result<void, std::error_code> {
        ::unlinkat(dir, temp.c_str(), 0);
        return Err(error);
    };
    if (::fchmod(fd.get(), mode) != 0) return failed(last_error());
    if (auto written = write_all(fd.get(), data); !written) return failed(written.error());
    if (::fsync(fd.get()) != 0) return failed(last_error());
    if (::close(fd.release()) != 0) return failed(last_error());
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return failed(last_error());
    ::fsync(dir);
    return Ok{};
}

BeforeReplaceHook::BeforeReplaceHook(Hook hook) {
    std::lock_guard lock(hook_mutex());
    previous_ = std::exchange(installed_hook(), std::move(hook));
}

BeforeReplaceHook::~BeforeReplaceHook() {
    std::lock_guard lock(hook_mutex());
    installed_hook() = std::move(previous_);
}

}  // namespace kessa::base
