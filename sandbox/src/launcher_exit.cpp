/*
 * Ends the process at once after one prefixed line on stderr; atexit handlers and destructors do
 * not run.
 */
#include "kessa/sandbox/launcher_exit.hpp"

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace kessa::sandbox {

void fail(std::string_view message, int status) {
    std::string line = "kessa-sandbox-exec: ";
    line += message;
    line += '\n';
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    std::_Exit(status);
}

}  // namespace kessa::sandbox
