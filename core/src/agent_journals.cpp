#include "kessa/core/agent_journals.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "kessa/base/paths.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::core {
namespace fs = std::filesystem;

namespace {

// The directory itself and up to 19 ancestors.
constexpr int kMaxLevels = 20;
// The agent cuts longer folder names and tells them apart by a hash of the path.
constexpr std::size_t kMaxFolderName = 200;

// The code point starting at `at` of valid UTF-8 text, and its length in bytes.
std::pair<char32_t, std::size_t> code_point(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i)
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return {value, length};
}

bool ascii_alphanumeric(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

std::string base36(std::uint64_t n) {
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[n % 36]);
        n /= 36;
    } while (n != 0);
    return digits;
}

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
    const std::string text = base::to_utf8_lossy(directory);
    std::string name;
    // The hash the agent takes of the path: h = 31 h + unit over its UTF-16 units, in 32 bits.
    std::uint32_t hash = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, length] = code_point(text, at);
        at += length;
        if (c > 0xFFFF) {
            const char32_t v = c - 0x10000;
            hash = hash * 31 + static_cast<std::uint32_t>(0xD800 + (v >> 10));
            hash = hash * 31 + static_cast<std::uint32_t>(0xDC00 + (v & 0x3FF));
            name += "--";
        } else {
            hash = hash * 31 + static_cast<std::uint32_t>(c);
            name += ascii_alphanumeric(c) ? static_cast<char>(c) : '-';
        }
    }
    if (name.size() <= kMaxFolderName) return name;
    const auto signed_hash = static_cast<std::int64_t>(static_cast<std::int32_t>(hash));
    name.resize(kMaxFolderName);
    return name + "-" + base36(static_cast<std::uint64_t>(signed_hash < 0 ? -signed_hash : signed_hash));
}

std::vector<std::string> project_folder_names(std::string_view directory) {
    std::vector<std::string> names{project_folder_name(directory)};
    std::string older = base::to_utf8_lossy(directory);
    std::replace(older.begin(), older.end(), '/', '-');
    if (older != names.front()) names.push_back(std::move(older));
    return names;
}

std::vector<fs::path> project_dirs_for_cwd(std::string_view cwd) {
    std::vector<fs::path> dirs;
    const fs::path projects = default_claude_dir() / "projects";
    std::error_code ec;
    if (!fs::is_directory(projects, ec)) return dirs;
    std::optional<std::string_view> path = cwd;
    for (int level = 0; path && level < kMaxLevels; ++level) {
        for (auto& name : project_folder_names(*path)) {
            fs::path dir = projects / name;
            if (fs::is_directory(dir, ec)) dirs.push_back(std::move(dir));
        }
        auto parent = parent_of(*path);
        if (parent && *parent == *path) break;
        path = parent;
    }
    return dirs;
}

}  // namespace kessa::core
