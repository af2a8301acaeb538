#pragma once
// The command line both application programs take, read before anything starts:
//   PROGRAM [--socket PATH] [--tick-ms MS] [--queue-sandbox[=strict]] [--curl PATH] [--secret-tool PATH] [--verbose]
// --socket serves the control socket at PATH; --tick-ms makes every oversight timer tick every MS
// milliseconds (for tests); --queue-sandbox switches the queue's sandbox on after the restore,
// "strict" also setting its enforcement to strict; --curl and --secret-tool name, by absolute
// path, the programs the plan-limits lookup runs instead of /usr/bin's (for tests); --verbose
// writes the debug and info log lines too (log_line.hpp).
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "kessa/app/controller/records.hpp"

namespace kessa::app::controller {

class CoreBridge;

struct LaunchOptions {
    std::optional<std::string> socket;
    std::optional<std::chrono::milliseconds> tick;
    std::optional<EnforcementLevelDTO> queueSandbox;
    std::optional<std::string> curl, secretTool;  // absolute paths
    bool verbose = false;
};

// The usage line of `program`, ending in a line feed.
std::string launchUsage(std::string_view program);

// Parses argv[1..]. "--help" prints the usage and exits 0; a bad argument prints
// "{program}: {reason}" and the usage on standard error and exits 2.
LaunchOptions parseLaunchOptions(std::string_view program, int argc, char** argv);

// Points the bridge at --socket, else at a non-empty KESSA_SOCKET_PATH, else leaves its default;
// then applies --queue-sandbox. Call before the server starts.
void applyLaunchOptions(CoreBridge& bridge, const LaunchOptions& options);

}  // namespace kessa::app::controller
