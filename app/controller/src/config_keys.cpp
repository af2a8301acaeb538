#include "kessa/app/controller/config_keys.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace kessa::app::controller {

namespace {

constexpr double kAnyPositive = std::numeric_limits<double>::denorm_min();
constexpr double kUnbounded = std::numeric_limits<double>::infinity();

constexpr std::array kConfigKeys{
    ConfigKey{"font-family", ConfigKind::text, "JetBrains Mono NL", 0, 0, "terminal font family"},
    ConfigKey{"font-size", ConfigKind::number, "14", kAnyPositive, kUnbounded, "terminal font size in points"},
    ConfigKey{"ui-font-size", ConfigKind::number, "13", kAnyPositive, kUnbounded,
              "text size of the sidebar, status bar and side panels in points"},
    ConfigKey{"terminal-foreground", ConfigKind::text, "#e4e4e7", 0, 0, "terminal text colour, \"#\" and six hex digits"},
    ConfigKey{"scrollback-limit", ConfigKind::wholeNumber, "10000", 0, 100000, "lines a terminal keeps"},
    ConfigKey{"confirm-close", ConfigKind::boolean, "true", 0, 0, "ask before closing a pane or workspace"},
    ConfigKey{"urls-open-in-app", ConfigKind::boolean, "true", 0, 0, "open links in a browser pane"},
    ConfigKey{"urls-open-in-browser", ConfigKind::boolean, "false", 0, 0, "open links in the system's browser"},
    ConfigKey{"cost-display-scope", ConfigKind::text, "session", 0, 0, "costs shown: \"session\" or \"all-time\""},
    ConfigKey{"sensitive-data-policy", ConfigKind::text, "warn", 0, 0, "\"allow\", \"warn\" or \"block\""},
    ConfigKey{"audit-claude-code-sessions", ConfigKind::boolean, "true", 0, 0, "audit the agent's session transcripts"},
    ConfigKey{"audit-claude-app-chats", ConfigKind::boolean, "false", 0, 0, "audit the vendor's chat application"},
    ConfigKey{"queue-mode", ConfigKind::text, "automatic", 0, 0,
              "agent queue processing: \"automatic\", \"manual\" or \"scheduled\""},
    ConfigKey{"queue-schedule", ConfigKind::text, "", 0, 0, "agent queue schedule, as typed"},
    // Empty when not set; the queue's sandbox then roots at ~/kessa-tasks (a set empty text is kept).
    ConfigKey{"queue-working-dir", ConfigKind::text, "", 0, 0, "root folder of the agent queue's sandbox"},
    ConfigKey{"queue-task-timeout", ConfigKind::wholeNumber, "3600", 1, kUnbounded,
              "seconds an agent task may run before it is stopped"},
    ConfigKey{"enterprise-monthly-cost", ConfigKind::text, "", 0, 0, "monthly price of an enterprise plan in dollars"},
};

}  // namespace

std::span<const ConfigKey> configKeys() { return kConfigKeys; }

const ConfigKey* findConfigKey(std::string_view name) {
    auto row = std::find_if(kConfigKeys.begin(), kConfigKeys.end(), [&](const ConfigKey& key) { return key.name == name; });
    return row == kConfigKeys.end() ? nullptr : &*row;
}

std::optional<double> parseConfigNumber(std::string_view text) {
    // A written sign is allowed ("+15"); from_chars takes "-" only.
    if (text.starts_with('+') && text.size() > 1 && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    double value = 0;
    const char* last = text.data() + text.size();
    auto [end, error] = std::from_chars(text.data(), last, value, std::chars_format::general);
    if (error != std::errc() || end != last || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace kessa::app::controller
