#pragma once
// The home folder's entries a default sandbox policy lists read-write, as data: what the agents
// and the tools they run keep their settings and state in. Header only, so that the launcher,
// which links none of the core, knows them: there they show the user's files and keep every write
// as the sandbox's own, but for the agents' state (agent_state.hpp).
#include <array>
#include <string_view>

namespace kessa::core::sandbox_defaults {

// Each after the home folder's path (H + "/.config").
inline constexpr std::array<std::string_view, 5> kHomeReadWrite{"/.config", "/.cache", "/.claude", "/.claude.json",
                                                                "/.codex"};

}  // namespace kessa::core::sandbox_defaults
