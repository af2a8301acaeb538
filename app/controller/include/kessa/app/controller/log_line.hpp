#pragma once
// The application's log lines ("kessa: ..."): one line each on standard error, which the session
// manager hands to the system log. Each line has a level, as GLib's messages do: debug and info
// lines (progress, what a request asked for) are written only when asked for, by
// G_MESSAGES_DEBUG naming "kessa" (or "all") or by the programs' --verbose; messages (a notice a
// user should read, such as a recovery), warnings and errors always.
#include <string_view>

namespace kessa::app::controller {

enum class LogLevel { debug, info, message, warning };

// Writes "kessa: ", `line` and a newline in one write when `level` is shown, so lines of several
// threads never interleave.
void logAt(LogLevel level, std::string_view line);
inline void logDebug(std::string_view line) { logAt(LogLevel::debug, line); }
inline void logInfo(std::string_view line) { logAt(LogLevel::info, line); }
inline void logMessage(std::string_view line) { logAt(LogLevel::message, line); }
inline void logWarning(std::string_view line) { logAt(LogLevel::warning, line); }

// Whether lines of `level` are written now.
bool logLevelShown(LogLevel level);
// Every level shown, whatever G_MESSAGES_DEBUG says (the programs' --verbose); for the process.
void setVerboseLogging(bool on);

}  // namespace kessa::app::controller
