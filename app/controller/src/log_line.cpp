#include "kessa/app/controller/log_line.hpp"

#include <atomic>
#include <cerrno>
#include <string>

#include <glib.h>
#include <unistd.h>

namespace kessa::app::controller {

namespace {

constexpr const char* kLogDomain = "kessa";

std::atomic<bool>& verbose() {
    static std::atomic<bool> on{false};
    return on;
}

}  // namespace

bool logLevelShown(LogLevel level) {
    if (level == LogLevel::message || level == LogLevel::warning || verbose()) return true;
    // GLib's own rule for its default writer: G_MESSAGES_DEBUG, read as each line is written.
    return !g_log_writer_default_would_drop(level == LogLevel::debug ? G_LOG_LEVEL_DEBUG : G_LOG_LEVEL_INFO, kLogDomain);
}

void setVerboseLogging(bool on) { verbose() = on; }

void logAt(LogLevel level, std::string_view line) {
    if (!logLevelShown(level)) return;
    std::string text = "kessa: ";
    text += line;
    text += '\n';
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere to report a failing standard error
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace kessa::app::controller
