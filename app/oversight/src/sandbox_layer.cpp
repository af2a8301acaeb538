/*
 * Describes the private folder a sandbox keeps for one root: its size on disk, the files listed
 * there as replaced, and whether a replaced login file now belongs to another account.
 * read_sandbox_layer works out the folder first, since both the measure and the list reader start
 * from it, and compares accounts last, once the list is filled. Both readers open their path
 * without following links and work within fixed limits. When a limit cuts them short, the result
 * says so through `complete` or `moreEarlier`, so partial figures are not shown as whole ones.
 */
#include "kessa/app/oversight/sandbox_layer.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <set>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kessa/base/fd.hpp"
#include "kessa/base/file.hpp"
#include "kessa/sandbox/container.hpp"
#include "kessa/sandbox/layers.hpp"
#include "login_accounts.hpp"

namespace kessa::app::oversight {

namespace fs = std::filesystem;

namespace {

// How deep a measure goes: each level holds a folder open.
constexpr std::size_t kMostDepth = 64;
// How much of the replaced-files list is read: its end, where the newest lines are.
constexpr std::size_t kMostListBytes = 1024 * 1024;

// `path` (absolute) opened without following a link at any part.
base::Fd openWithoutLinks(const fs::path& path, int flags) {
    // Resolution starts from a descriptor on "/", so each part of the path is covered by the
    // beneath-open. A relative path, or "/" itself, gives an invalid Fd.
    const base::Fd top(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const fs::path relative = path.lexically_normal().relative_path();
    if (!top.valid() || !path.is_absolute() || relative.empty()) return base::Fd();
    auto opened = base::open_beneath(top.get(), relative, flags);
    return opened ? std::move(*opened) : base::Fd();
}

// st_blocks counts units of 512 bytes whatever the file system's block size, so this is space in
// use and not length: a sparse file of 1 GB with 8 blocks counts 4096 bytes.
std::uint64_t onDisk(const struct stat& st) { return static_cast<std::uint64_t>(st.st_blocks) * 512u; }

// The stack of folders a measure is inside, from the outermost to the current one. It owns its
// streams and closes what is left when the walk stops early.
class OpenFolders {
public:
    ~OpenFolders() {
        for (DIR* dir : dirs_) ::closedir(dir);
    }
    // Takes over `fd` in both outcomes: closedir closes it later on success, and it is closed here
    // on failure, so the caller must not close it.
    bool push(int fd) {
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return false;
        }
        dirs_.push_back(dir);
        return true;
    }
    void pop() {
        ::closedir(dirs_.back());
        dirs_.pop_back();
    }
    DIR* top() const { return dirs_.back(); }
    std::size_t depth() const { return dirs_.size(); }
    bool empty() const { return dirs_.empty(); }

private:
    std::vector<DIR*> dirs_;
};

// Whether the line names two absolute paths, separated by the one tab.
bool splitLine(std::string_view line, ReplacedFile& out) {
    // A second tab makes the line ambiguous, as a path may hold a tab itself, so such a line is
    // refused rather than split at a guess.
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos || line.find('\t', tab + 1) != std::string_view::npos) return false;
    const std::string_view real = line.substr(0, tab), kept = line.substr(tab + 1);
    if (real.empty() || kept.empty() || real.front() != '/' || kept.front() != '/') return false;
    out.real = std::string(real);
    out.kept = std::string(kept);
    return true;
}

// The list's newest lines into `layer`.
void readReplacedList(const fs::path& folder, SandboxLayer& layer) {
    // O_NONBLOCK keeps the open from waiting if a pipe stands under the list's name; the check for
    // a regular file then turns it away.
    const base::Fd fd = openWithoutLinks(folder / sandbox::kReplacedList, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat st{};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kMostListBytes) {
        // A list of 1048676 bytes, 100 over the limit, is read from offset 100.
        if (::lseek(fd.get(), static_cast<off_t>(size - kMostListBytes), SEEK_SET) < 0) return;
        layer.moreEarlier = true;
    }
    std::string text(std::min<std::uint64_t>(size, kMostListBytes), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // The file may have shrunk since fstat, so the unread tail of zero bytes is cut off before the
    // text is split.
    text.resize(got);
    std::string_view rest(text);
    // Read from within: the first line is a part of one.
    if (layer.moreEarlier) {
        const auto end = rest.find('\n');
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    // Holds the last kMostReplacedShown valid lines, oldest first. `earlier` counts the valid ones
    // pushed out, but not those before the part that was read, for which `moreEarlier` stands.
    std::deque<ReplacedFile> newest;
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        ReplacedFile file;
        if (!splitLine(line, file)) continue;
        newest.push_back(std::move(file));
        if (newest.size() > kMostReplacedShown) {
            newest.pop_front();
            ++layer.earlier;
        }
    }
    layer.replaced.assign(std::make_move_iterator(newest.begin()), std::make_move_iterator(newest.end()));
}

// Units are decimal: 999 gives "999 bytes" and 1500 gives "1.5 KB". Past the last unit the number
// just grows, to about "18446.7 PB" for the largest 64-bit value, which fits the buffer.
std::string amount(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1000.0;
    std::size_t unit = 0;
    // 999.96 KB shows as "1.0 MB", not "1000.0 KB".
    while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

// weakly_canonical also accepts a path whose last parts do not exist yet: it resolves the part
// that exists and normalizes the rest.
fs::path realOr(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : real;
}

}  // namespace

FolderSize measure_folder(const fs::path& folder, std::size_t most) {
    FolderSize size;
    base::Fd top = openWithoutLinks(folder, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
    struct stat st{};
    if (!top.valid() || ::fstat(top.get(), &st) != 0) return size;
    size.exists = true;
    size.bytes = onDisk(st);
    const dev_t device = st.st_dev;
    // A file with several names counts once.
    std::set<std::pair<dev_t, ino_t>> linked;
    std::size_t seen = 0;
    OpenFolders open;
    if (!open.push(top.release())) {
        size.complete = false;
        return size;
    }
    while (!open.empty()) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it must be cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(open.top());
        if (!entry) {
            if (errno != 0) size.complete = false;
            open.pop();
            continue;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (++seen > most) {
            size.complete = false;
            break;
        }
        const int at = ::dirfd(open.top());
        struct stat es{};
        if (::fstatat(at, entry->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        // Folders are left out of this check because their link count can exceed one merely
        // through the subfolders they hold.
        if (!S_ISDIR(es.st_mode) && es.st_nlink > 1 && !linked.emplace(es.st_dev, es.st_ino).second) continue;
        size.bytes += onDisk(es);
        // Another file system mounted there is not the layer's.
        if (!S_ISDIR(es.st_mode) || es.st_dev != device) continue;
        const int sub = open.depth() < kMostDepth
                            ? ::openat(at, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                            : -1;
        // A folder too deep or closed to the user holds more than is counted.
        if (sub < 0 || !open.push(sub)) size.complete = false;
    }
    return size;
}

std::string size_text(const FolderSize& size) {
    if (!size.exists) return "none yet";
    // An incomplete measure stopped short of some entries, so its sum is given as a lower bound.
    return (size.complete ? "" : "more than ") + amount(size.bytes);
}

SandboxLayer read_sandbox_layer(const fs::path& stateHome, const fs::path& root, const fs::path& home,
                                std::size_t mostEntries) {
    SandboxLayer layer;
    // Named as the launcher names it: by the real paths of both.
    layer.folder = sandbox::private_dir_for(realOr(stateHome), realOr(root));
    layer.size = measure_folder(layer.folder, mostEntries);
    readReplacedList(layer.folder, layer);
    layer.home = home.empty() ? home : realOr(home);
    for (ReplacedFile& file : layer.replaced) {
        const LoginFile* login = login_file_at(layer.home, file.real);
        if (!login) continue;
        const auto before = account_in(*login, file.kept), now = account_in(*login, file.real);
        // Both accounts must be known and differ; when either cannot be told, no change of account
        // is claimed.
        file.otherAccount = before && now && *before != *now;
    }
    return layer;
}

}  // namespace kessa::app::oversight
