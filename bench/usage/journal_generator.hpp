#pragma once
// Writes a synthetic journal set shaped like a heavy user's: many sessions, each a run of user
// prompts, assistant messages with usage, tool calls and bulky tool results, as the agent writes
// them (one compact JSON object per line).
#include <cstdint>
#include <filesystem>
#include <string>

namespace usage_bench {

struct GeneratedSet {
    std::string cwd;              // the project directory whose journals were written
    std::uint64_t scanned_bytes = 0;  // bytes in the folders a scan of `cwd` reads
    std::uint64_t sessions = 0;
    std::uint64_t lines = 0;
    std::uint64_t usage_lines = 0;
};

// Writes about `bytes` of journals under `home`/.claude/projects. Deterministic for a seed. When
// `long_line` is not 0, one more session begins with a line of that many bytes that holds a usage
// key (longer than the scan's cap, it counts for nothing) followed by one ordinary usage line.
GeneratedSet generate_journals(const std::filesystem::path& home, std::uint64_t bytes, std::uint64_t seed = 1,
                               std::uint64_t long_line = 0);

}  // namespace usage_bench
