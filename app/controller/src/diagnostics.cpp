#include "kessa/app/controller/diagnostics.hpp"

#include <string>

#include <unistd.h>

namespace kessa::app::controller {

void diagnostic(std::string_view text) {
    // One write, so that lines from several threads never interleave.
    std::string line = "kessa: ";
    line.append(text);
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n <= 0) return;  // nowhere to report that reporting failed
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace kessa::app::controller
