#pragma once
// Which coding agent runs below a terminal's shell. The process tree comes from one pass over
// /proc and no child process is started, so the main thread can afford it for every terminal at
// each metadata refresh.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kessa/base/proc.hpp"

namespace kessa::app::oversight {

// A terminal pane's processes: the one it started (the shell, or the sandbox launcher in its
// place) and the process group its pseudo-terminal has in the foreground (tcgetpgrp); 0 when the
// terminal has none.
struct TerminalProcesses {
    std::string panelId;
    std::int32_t pid = 0;
    std::int32_t foregroundGroup = 0;
};

// The first table row matched by a process below `pid` in `children`, searched depth first.
std::optional<std::string> findAgentChildOf(std::int32_t pid, const base::proc::ChildrenByParent& children);
// The same among the processes below the terminal's own that are in its foreground group: what
// the user is running there now. A program left behind in the background (a server an agent
// forked before it quit) is no agent in the pane.
std::optional<std::string> findForegroundAgent(const TerminalProcesses& terminal,
                                               const base::proc::ChildrenByParent& children);
// "active:<name>" for the first of `pids` with an agent below it, else "idle".
std::string detectAgentForPids(const std::vector<std::int32_t>& pids);
// The same for each of `pids` on its own, in their order, from one read of the process tree.
std::vector<std::string> detectAgentForEachPid(const std::vector<std::int32_t>& pids);

}  // namespace kessa::app::oversight
