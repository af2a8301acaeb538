#pragma once
// Config: the terminal settings. Ten built-in defaults, overlaid by "key = value" lines from the
// terminal program's configuration file and then the core's own; "keybind" lines are collected
// apart. Nothing here writes a file: set() changes memory only.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kessa/base/result.hpp"
#include "kessa/core/error.hpp"

namespace kessa::core {

class Config {
public:
    // Only regular files of at most this size are read; a FIFO or a device is never waited on.
    static constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

    // The built-in defaults: no key bindings, no path.
    Config();
    static Config defaults() { return Config(); }

    // The defaults overlaid by "ghostty/config" and then "kessa/config" in the per-user
    // configuration folder. Missing or unreadable files (also those that are not UTF-8, not
    // regular or too large) are skipped silently; never fails.
    static Config load_default();

    // The defaults overlaid by the one file at `path`. An unreadable or non-UTF-8 file is
    // CoreError::config_file, as are "not a regular file" and "too large".
    static base::Result<Config, CoreError> load(const std::filesystem::path& path);

    // Applies the lines of one file. Lines without "=" are dropped; nothing else is checked.
    void parse_content(std::string_view content);

    std::optional<std::string> get(const std::string& key) const;
    // Stores or replaces one value in memory.
    void set(std::string key, std::string value);

    // The whole value read as a decimal number (independent of the locale); none when the key is
    // unset or its value is not a number.
    std::optional<double> get_parsed(const std::string& key) const;

    // "font-size" as a number; 13.0 when unset or not a finite positive number.
    double font_size() const;
    // "font-family" when present (even when empty), else the built-in family.
    std::string font_family() const;

    // Every setting by key; the iteration order is unspecified.
    const std::unordered_map<std::string, std::string>& values() const { return values_; }
    // The configuration file read last with success; none when only the defaults apply.
    const std::optional<std::filesystem::path>& path() const { return path_; }
    // The value of every "keybind" line, in the order read, duplicates kept, never checked.
    const std::vector<std::string>& keybinds() const { return keybinds_; }

private:
    std::unordered_map<std::string, std::string> values_;
    std::optional<std::filesystem::path> path_;
    std::vector<std::string> keybinds_;
};

}  // namespace kessa::core
