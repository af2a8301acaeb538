#pragma once
// One run of `kessa`: logging writer, command line, socket path, the command, the exit status.
#include <optional>
#include <string>

namespace kessa::cli {

// 0 success, 1 a failed command, 2 a refused command line.
int run(int argc, const char* const* argv);

// The given path when it is not empty, else the per-user default.
std::string choose_socket_path(const std::optional<std::string>& given);

}  // namespace kessa::cli
