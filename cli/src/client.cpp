#include "client.hpp"

#include <cstdlib>
#include <exception>
#include <variant>

#include "failure.hpp"
#include "grammar.hpp"
#include "kessa/base/paths.hpp"
#include "log_writer.hpp"
#include "output.hpp"
#include "time_limit.hpp"

namespace kessa::cli {

std::string choose_socket_path(const std::optional<std::string>& given) {
    if (given && !given->empty()) return *given;
    // The path's own bytes: a home folder that is not UTF-8 must still lead to its socket.
    return base::paths::default_socket_path().string();
}

int run(int argc, const char* const* argv) {
    install_log_writer();
    auto parsed = parse_command_line(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const ParsedLine& line = std::get<ParsedLine>(parsed);
    const Command& command = *line.command;
    try {
        auto limit = parse_time_limit(std::getenv(kTimeLimitVariable));
        if (!limit) throw Failure(limit.error());
        const Endpoint endpoint{choose_socket_path(line.socket), *limit};
        Invocation invocation{command, line.values, endpoint};
        return command.run ? command.run(invocation) : run_standard(invocation);
    } catch (const std::exception& e) {
        try {
            write_stderr(std::string("Error: ") + e.what() + "\n");
        } catch (const Failure&) {
            // Standard error is gone; the status still tells.
        }
        return 1;
    }
}

}  // namespace kessa::cli
