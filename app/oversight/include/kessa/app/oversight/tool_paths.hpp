#pragma once
// The programs the plan-limits lookup runs. They are named by absolute path, never looked up on
// PATH: the token goes to them, and whatever comes first on PATH may be anything. Tests put
// programs of their own here.
#include <filesystem>

#include "kessa/app/controller/launch_options.hpp"

namespace kessa::app::oversight {

struct ToolPaths {
    std::filesystem::path curl = "/usr/bin/curl";
    std::filesystem::path secretTool = "/usr/bin/secret-tool";
};

// The defaults, with the programs the command line named (--curl, --secret-tool) instead.
inline ToolPaths toolPathsFrom(const controller::LaunchOptions& options) {
    ToolPaths tools;
    if (options.curl) tools.curl = *options.curl;
    if (options.secretTool) tools.secretTool = *options.secretTool;
    return tools;
}

}  // namespace kessa::app::oversight
