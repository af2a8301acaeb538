#pragma once
// The table of configuration keys, written once as data: the typed reads, the checks made when
// the program is compiled and the settings panel all go through it.
#include <array>
#include <limits>
#include <string_view>

namespace kessa::app::controller {

enum class ConfigKind {
    boolean,      // true only for exactly "true"
    number,       // the whole text as a decimal floating-point number, finite
    wholeNumber,  // the whole text as a decimal integer
    text,         // any text, taken as it is
};

struct ConfigKey {
    std::string_view name;
    ConfigKind kind;
    std::string_view defaultValue;  // as it would be stored
    // Numbers: the values taken; any other reads as the default.
    double minimum = -std::numeric_limits<double>::infinity();
    double maximum = std::numeric_limits<double>::infinity();
    std::string_view help;
};

namespace detail {

inline constexpr double kAnyPositive = std::numeric_limits<double>::denorm_min();
inline constexpr double kUnbounded = std::numeric_limits<double>::infinity();

inline constexpr std::array kConfigKeys{
    ConfigKey{"font-family", ConfigKind::text, "JetBrains Mono NL", 0, 0, "terminal font family"},
    // Sizes past these draw a terminal as one cell, or stall the window laying out huge text.
    ConfigKey{"font-size", ConfigKind::number, "14", 6, 72, "terminal font size in points"},
    ConfigKey{"ui-font-size", ConfigKind::number, "13", 8, 32,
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

}  // namespace detail

}  // namespace kessa::app::controller
