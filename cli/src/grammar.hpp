#pragma once
// The command-line grammar of `kessa`, made from the command tables and read with CLI11.
#include <optional>
#include <string>
#include <variant>

#include "command.hpp"

namespace kessa::cli {

struct ParsedLine {
    std::optional<std::string> socket;  // --socket, else KESSA_SOCKET_PATH; none when neither
    const Command* command = nullptr;
    Values values;
};

// Parses the process's arguments (argv[0] is the program's path). Help and the version go to
// standard output with status 0; a refused command line goes to standard error with status 2;
// in those cases the status comes back instead of a parsed line.
std::variant<ParsedLine, int> parse_command_line(int argc, const char* const* argv);

}  // namespace kessa::cli
