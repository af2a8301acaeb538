#pragma once
// The programs the plan-limits lookup runs. They are named by absolute path, never looked up on
// PATH: the token goes to them, and whatever comes first on PATH may be anything. Tests put
// programs of their own here.
#include <filesystem>

namespace kessa::app::oversight {

struct ToolPaths {
    std::filesystem::path curl = "/usr/bin/curl";
    std::filesystem::path secretTool = "/usr/bin/secret-tool";
};

}  // namespace kessa::app::oversight
