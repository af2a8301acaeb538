#include "kessa/app/controller/log_line.hpp"

#include <cerrno>
#include <string>

#include <unistd.h>

namespace kessa::app::controller {

void logLine(std::string_view line) {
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
