#include "kessa/sandbox/resolver.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kessa/base/fd.hpp"
#include "kessa/base/path_within.hpp"
#include "kessa/sandbox/container.hpp"
#include "walker.hpp"

namespace kessa::sandbox {
namespace fs = std::filesystem;

void WritableAreas::add(const fs::path& area) {
    if (!area.is_absolute()) return;
    const fs::path normal = area.lexically_normal();
    // Normal forms are the same text exactly where they are the same path: compared as text.
    if (std::none_of(areas_.begin(), areas_.end(), [&](const fs::path& a) { return a.native() == normal.native(); }))
        areas_.push_back(normal);
}

bool WritableAreas::holds(const fs::path& path) const {
    for (const auto& area : areas_) {
        if (!base::lies_within(path, area)) continue;
        if (!home_.empty() && base::lies_within(home_, area) && base::lies_within(path, home_)) {
            const std::string rel = base::part_beneath(path, home_);
            if (rel.empty() || rel[0] == '.') continue;
        }
        return true;
    }
    return false;
}

Found resolve(std::string_view text, const WritableAreas& areas, Links links) {
    Found out;
    if (text.empty() || text[0] != '/') return out;
    // Most paths hold no link: one call tells, and the path in folded form is its real name (or,
    // when a part is missing, the real name it would have).
    if (base::path_detail::folded(text)) {
        const int error = find_without_links(fs::path(text));
        if (error == 0) {
            out.real = fs::path(text);
            return out;
        }
        if (error == ENOENT) {
            out.missing = fs::path(text);
            return out;
        }
    }
    std::vector<std::string> rest;
    for (const auto& part : fs::path(text).relative_path()) rest.push_back(part.string());
    std::reverse(rest.begin(), rest.end());
    fs::path at = "/";
    int links_met = 0;
    while (!rest.empty()) {
        const std::string part = rest.back();
        rest.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            at = at.parent_path();
            continue;
        }
        const fs::path next = at / part;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            out.missing = next;
            for (; !rest.empty(); rest.pop_back()) out.missing /= rest.back();
            out.missing = out.missing.lexically_normal();
            return out;
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links_met > 40) return out;
            if (areas.holds(next)) {
                if (links == Links::OutsideAreas) {
                    out.stopped = next;
                    return out;
                }
                out.through_area = true;
            }
            std::error_code ec;
            const fs::path target = fs::read_symlink(next, ec);
            if (ec) return out;
            std::vector<std::string> parts;
            for (const auto& p : target.relative_path()) parts.push_back(p.string());
            for (auto it = parts.rbegin(); it != parts.rend(); ++it) rest.push_back(*it);
            if (target.is_absolute()) at = "/";
            continue;
        }
        if (!rest.empty() && !S_ISDIR(st.st_mode)) {
            out.not_a_folder = next;
            return out;
        }
        at = next;
    }
    out.real = at;
    return out;
}

namespace {

// How many sandboxes' lists a start reads, and how long one may be: past either, what was not read
// is taken as the worst case.
constexpr std::size_t kMostSandboxes = 8192;
constexpr std::size_t kMostListBytes = 1 << 20;

std::vector<fs::path> parse_areas(const std::string& text) {
    std::vector<fs::path> out;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        if (end > at && text[at] == '/') out.emplace_back(text.substr(at, end - at));
    return out;
}

// The list `name` in the open `folder`; false where it is longer than a list may be.
bool read_list(int folder, const char* name, std::vector<fs::path>& into) {
    const base::Fd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return true;
    const std::string text = read_head(fd.get(), kMostListBytes + 1);
    if (text.size() > kMostListBytes) return false;
    for (auto& area : parse_areas(text)) into.push_back(std::move(area));
    return true;
}

}  // namespace

std::vector<fs::path> recorded_areas(const fs::path& file, const std::vector<fs::path>& mine, bool record) {
    // Each sandbox keeps its own list in its own folder, so that no start pushes another's out:
    // a list goes only with the sandbox's folder.
    const fs::path own = file.parent_path(), all = own.parent_path();
    const std::string name = file.filename().string();
    if (record) {
        const base::Fd folder(::open(own.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid()) return {};
        // What it wrote before stays listed: a link may lie in a place its policy no longer opens.
        std::vector<fs::path> areas;
        const bool whole = read_list(folder.get(), name.c_str(), areas);
        std::vector<fs::path> fresh;
        for (const auto& area : mine)
            if (std::find(areas.begin(), areas.end(), area) == areas.end() && std::find(fresh.begin(), fresh.end(), area) == fresh.end())
                fresh.push_back(area);
        if (!whole || fresh.empty()) return areas;
        areas.insert(areas.end(), fresh.begin(), fresh.end());
        std::string text;
        for (const auto& area : areas) text += area.string() + "\n";
        // Written beside and renamed over the list, so that no reader finds half of it.
        const std::string scratch = "." + name + ".new";
        const base::Fd out(::openat(folder.get(), scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (out.valid() && ::write(out.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()))
            ::renameat(folder.get(), scratch.c_str(), folder.get(), name.c_str());
        else
            ::unlinkat(folder.get(), scratch.c_str(), 0);
        return areas;
    }
    std::vector<fs::path> areas = mine;
    const int fd = ::open(all.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0) ::close(fd);
        return areas;
    }
    bool whole = read_list(fd, name.c_str(), areas);  // the one list all kept before
    std::size_t read = 0;
    for (dirent* e; whole && (e = ::readdir(dir));) {
        if (e->d_name[0] == '.' || (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)) continue;
        if (++read > kMostSandboxes) {
            whole = false;
            break;
        }
        const base::Fd sandbox(::openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sandbox.valid()) whole = read_list(sandbox.get(), name.c_str(), areas);
    }
    ::closedir(dir);
    // Where not every list was read, any place may be a sandbox's.
    if (!whole) areas.emplace_back("/");
    std::sort(areas.begin(), areas.end());
    areas.erase(std::unique(areas.begin(), areas.end()), areas.end());
    return areas;
}

}  // namespace kessa::sandbox
