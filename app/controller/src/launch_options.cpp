/*
 * Reads the command line into a set of options, then applies the socket and queue sandbox choices
 * to the bridge. Parsing ends the process itself: status 0 after printing help, status 2 after a
 * refused argument. A caller therefore gets back only options that passed the checks here. The
 * remaining options stay in the returned struct for the caller to use.
 */
#include "kessa/app/controller/launch_options.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "kessa/app/controller/core_bridge.hpp"

namespace kessa::app::controller {

std::string launchUsage(std::string_view program) {
    return "usage: " + std::string(program) +
           " [--socket PATH] [--tick-ms MS] [--queue-sandbox[=strict]] [--curl PATH] [--secret-tool PATH] [--verbose]\n";
}

LaunchOptions parseLaunchOptions(std::string_view program, int argc, char** argv) {
    const std::string usage = launchUsage(program);
    // Does not return, so code after a refusal can rely on the refused condition being false.
    auto refuse = [&](const std::string& text) {
        std::fprintf(stderr, "%.*s: %s\n%s", static_cast<int>(program.size()), program.data(), text.c_str(),
                     usage.c_str());
        std::exit(2);
    };
    LaunchOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage.c_str(), stdout);
            std::exit(0);
        }
        // "--name VALUE" or "--name=VALUE"; none when `arg` is another option.
        auto valueOf = [&](const std::string& name) -> std::optional<std::string> {
            // With "--socket /run/a" at index 1, this returns argv[2] and leaves i at 2, so the
            // loop goes on at 3. The "=" form leaves i alone.
            if (arg == name) {
                if (i + 1 >= argc) refuse(name + " needs a value");
                return argv[++i];
            }
            if (arg.starts_with(name + "=")) return arg.substr(name.size() + 1);
            return std::nullopt;
        };
        if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--queue-sandbox") {
            options.queueSandbox = EnforcementLevelDTO::enforcing;
        } else if (arg == "--queue-sandbox=strict") {
            options.queueSandbox = EnforcementLevelDTO::strict;
        } else if (arg.starts_with("--queue-sandbox=")) {
            // Must stay below the exact match for strict, which this prefix would also catch.
            refuse("--queue-sandbox takes no value but strict");
        } else if (auto socket = valueOf("--socket")) {
            options.socket = *socket;
        } else if (auto tick = valueOf("--tick-ms")) {
            char* end = nullptr;
            const long ms = std::strtol(tick->c_str(), &end, 10);
            // "250" parses to its end and passes; "250ms" stops at the m and is refused. A number
            // too large for long is clamped by strtol to the limit of the type, which the range
            // check refuses.
            if (tick->empty() || *end != '\0' || ms < 1 || ms > 3'600'000)
                refuse("--tick-ms needs a whole number of milliseconds from 1 to 3600000");
            options.tick = std::chrono::milliseconds(ms);
        } else if (auto curl = valueOf("--curl")) {
            options.curl = *curl;
        } else if (auto secretTool = valueOf("--secret-tool")) {
            options.secretTool = *secretTool;
        } else {
            refuse("unknown argument " + arg);
        }
        // Catches both "--socket=" and an empty separate argument, on the turn that set it.
        if (options.socket && options.socket->empty()) refuse("the socket path is empty");
        // The token goes to these: never a program looked up on PATH or relative to the folder.
        for (const auto* tool : {&options.curl, &options.secretTool})
            if (*tool && !(*tool)->starts_with('/')) refuse("a tool needs an absolute path");
    }
    return options;
}

void applyLaunchOptions(CoreBridge& bridge, const LaunchOptions& options) {
    if (options.socket) {
        // The command line wins over the environment, and an environment variable set to nothing
        // counts as unset.
        bridge.setIpcSocketPath(*options.socket);
    } else if (const char* fromEnvironment = std::getenv("KESSA_SOCKET_PATH"); fromEnvironment && *fromEnvironment) {
        bridge.setIpcSocketPath(fromEnvironment);
    }
    if (options.queueSandbox) {
        bridge.queueSandboxEnable();
        bridge.setQueueSandboxEnforcement(*options.queueSandbox);
    }
}

}  // namespace kessa::app::controller
