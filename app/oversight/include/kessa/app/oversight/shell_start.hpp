#pragma once
// Where a confined shell starts. The folder its pane recorded is the one the shell last reported
// (OSC 7, or its working folder as read), which anything that can write to the pane's terminal
// can choose: it is taken only where its real path lies within the real path of the sandbox's
// root; elsewhere the shell starts at the root, and the pane says so.
#include <optional>
#include <string>

#include "kessa/app/controller/records.hpp"
#include "kessa/base/result.hpp"

namespace kessa::app::oversight {

struct ShellStart {
    std::string folder;
    std::optional<std::string> note;  // the line the pane shows when the shell does not start where it was
};

// The start of a shell confined under `policy` whose pane recorded `reported`. Fails (with the
// reason the pane shows) for a policy without an absolute root, which would leave the launcher to
// take its root from the folder it starts in.
base::Result<ShellStart, std::string> confinedShellStart(const controller::SandboxInfoDTO& policy,
                                                         const std::string& reported);

}  // namespace kessa::app::oversight
