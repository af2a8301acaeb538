#include "kessa/core/config.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "kessa/base/file.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::core {
namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultFontFamily = "JetBrains Mono NL Light";
constexpr double kDefaultFontSize = 13.0;

constexpr std::pair<const char*, const char*> kDefaults[] = {
    {"font-family", kDefaultFontFamily},
    {"font-size", "13"},
    {"scrollback-limit", "10000"},
    {"cursor-style", "block"},
    {"cursor-style-blink", "true"},
    {"window-padding-x", "2"},
    {"window-padding-y", "2"},
    {"confirm-close-surface", "true"},
    {"shell-integration", "detect"},
    {"terminal-foreground", "#e4e4e7"},
};

base::Result<std::string, std::error_code> read_utf8_file(const fs::path& path) {
    auto bytes = base::read_regular_file(path, Config::kMaxFileBytes);
    if (!bytes) return bytes;
    if (!base::is_valid_utf8(*bytes)) return base::Err(std::make_error_code(std::errc::illegal_byte_sequence));
    return bytes;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a decimal number (no sign) that from_chars found out of range lies above the largest
// double rather than below the smallest: decided by the decimal position of its first non-zero digit.
bool overflows(std::string_view number) {
    std::size_t e = number.find_first_of("eE");
    std::string_view mantissa = number.substr(0, e);
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view text = number.substr(e + 1);
        bool negative = !text.empty() && text[0] == '-';
        if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
        // An exponent too long for 64 bits decides the direction on its own.
        if (std::from_chars(text.data(), text.data() + text.size(), exponent).ec != std::errc{}) return !negative;
        if (negative) exponent = -exponent;
    }
    std::size_t point = mantissa.find('.');
    std::string_view whole = mantissa.substr(0, point);
    whole.remove_prefix(std::min(whole.find_first_not_of('0'), whole.size()));
    if (!whole.empty()) return exponent + static_cast<long long>(whole.size()) > 0;
    std::string_view fraction = point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
    return exponent - static_cast<long long>(fraction.find_first_not_of('0')) > 0;
}

// Reads the whole text as a decimal floating-point number: optional sign, digits with an optional
// point and fraction, optional exponent, or inf / infinity / nan in any case. std::from_chars keeps
// this independent of the process's locale.
std::optional<double> parse_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // from_chars takes no "+" and no second sign, and also accepts "nan(chars)"; none is a number here.
    if (text.empty() || !(is_digit(text[0]) || text[0] == '.' || is_letter(text[0]))) return std::nullopt;
    if (text.find('(') != std::string_view::npos) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range)
        value = overflows(text) ? std::numeric_limits<double>::infinity() : 0.0;
    else if (ec != std::errc{})
        return std::nullopt;
    return negative ? -value : value;
}

}  // namespace

Config::Config() {
    for (const auto& [key, value] : kDefaults) values_.emplace(key, value);
}

Config Config::load_default() {
    Config config;
    if (!base::paths::home_dir()) return config;
    const fs::path base = base::paths::app_support_dir();
    for (const fs::path& candidate : {base / "ghostty" / "config", base / "kessa" / "config"}) {
        std::error_code ec;
        if (fs::status(candidate, ec).type() == fs::file_type::none || ec) continue;
        // An unreadable candidate is not an error: either file is optional.
        auto text = read_utf8_file(candidate);
        if (!text) continue;
        config.parse_content(*text);
        config.path_ = candidate;
    }
    return config;
}

base::Result<Config, CoreError> Config::load(const fs::path& path) {
    auto text = read_utf8_file(path);
    if (!text) return base::Err(CoreError::config_file(text.error()));
    Config config;
    config.path_ = path;
    config.parse_content(*text);
    return config;
}

void Config::parse_content(std::string_view content) {
    while (!content.empty()) {
        std::size_t lf = content.find('\n');
        std::string_view line = content.substr(0, lf);
        content.remove_prefix(lf == std::string_view::npos ? content.size() : lf + 1);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

        line = base::trim_unicode_whitespace(line);
        if (line.empty() || line.front() == '#') continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string key(base::trim_unicode_whitespace(line.substr(0, eq)));
        std::string value(base::trim_unicode_whitespace(line.substr(eq + 1)));
        if (key == "keybind")
            keybinds_.push_back(std::move(value));
        else
            values_.insert_or_assign(std::move(key), std::move(value));
    }
}

std::optional<std::string> Config::get(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void Config::set(std::string key, std::string value) { values_.insert_or_assign(std::move(key), std::move(value)); }

std::optional<double> Config::get_parsed(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return parse_decimal(it->second);
}

double Config::font_size() const {
    // A renderer cannot draw at a size of zero, below it, or at infinity / NaN.
    auto size = get_parsed("font-size");
    return size && std::isfinite(*size) && *size > 0 ? *size : kDefaultFontSize;
}

std::string Config::font_family() const { return get("font-family").value_or(kDefaultFontFamily); }

}  // namespace kessa::core
