#pragma once
// Coding-agent detection: whether a known agent runs below a shell process, and which one,
// found by matching the names of the shell's descendant processes against the agent-name table.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kessa::core {

struct AgentDetection {
    std::optional<std::string> agent_name;  // spelled as in the agent-name table
    bool is_active = false;                 // true exactly when a name was recognised

    friend bool operator==(const AgentDetection&, const AgentDetection&) = default;
};

// One row of the agent-name table: a lower-case text that a process name must contain, or,
// with `whole_name_only`, equal.
struct AgentName {
    std::string_view text;
    bool whole_name_only;
};

// Looks below `pid`; no pid, 0 or a negative pid looks at nothing and answers not active.
AgentDetection detect_agent_for_pid(std::optional<std::int32_t> pid);

// Every process below `root`, not `root` itself, in the order of base::proc::descendant_pids
// (R{A{A1}, B{B1}} gives A, B, B1, A1). Empty for an unknown pid.
std::vector<std::uint32_t> collect_descendant_pids(std::uint32_t root);

// The first name that matches a row decides; for it, the earliest matching row. The answer
// names the row, not the process.
AgentDetection detect_agent_from_process_names(std::span<const std::string> names);

// The table, in search order.
std::span<const AgentName> agent_names();

}  // namespace kessa::core
