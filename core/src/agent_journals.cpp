#include "kessa/core/agent_journals.hpp"

#include <algorithm>
#include <optional>

#include "kessa/base/paths.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::core {
namespace fs = std::filesystem;

namespace {

// The directory itself and up to 19 ancestors.
constexpr int kMaxLevels = 20;

// The parent of a path as text, taken component-wise: trailing separators and "." components do
// not count, and the root and the empty path have none.
std::optional<std::string_view> parent_of(std::string_view p) {
    auto trim_end = [](std::string_view s) {
        for (;;) {
            if (s.size() > 1 && s.back() == '/') {
                s.remove_suffix(1);
            } else if (s.size() > 1 && s.ends_with("/.")) {
                s.remove_suffix(1);
            } else {
                return s;
            }
        }
    };
    p = trim_end(p);
    if (p.empty() || p == "/") return std::nullopt;
    auto slash = p.rfind('/');
    if (slash == std::string_view::npos) return std::string_view{};  // "a" has the parent ""
    return trim_end(p.substr(0, slash + 1));
}

}  // namespace

fs::path default_claude_dir() { return base::paths::home_dir().value_or("/tmp") / ".claude"; }

std::string project_folder_name(std::string_view directory) {
    std::string name = base::to_utf8_lossy(directory);
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
}

std::vector<fs::path> project_dirs_for_cwd(std::string_view cwd) {
    std::vector<fs::path> dirs;
    const fs::path projects = default_claude_dir() / "projects";
    std::error_code ec;
    if (!fs::is_directory(projects, ec)) return dirs;
    std::optional<std::string_view> path = cwd;
    for (int level = 0; path && level < kMaxLevels; ++level) {
        fs::path dir = projects / project_folder_name(*path);
        if (fs::is_directory(dir, ec)) dirs.push_back(std::move(dir));
        auto parent = parent_of(*path);
        if (parent && *parent == *path) break;
        path = parent;
    }
    return dirs;
}

}  // namespace kessa::core
