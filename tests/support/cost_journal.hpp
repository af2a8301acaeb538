#pragma once
// The agent's journal of a project folder, written where the cost scan reads it
// (~/.claude/projects/<folder name>/), with usage lines worth given dollar amounts.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "kessa/core/cost_tracker.hpp"
#include "kessa/core/pricing.hpp"

namespace testing_support {

// Appends one line of "claude-sonnet-4" input and output tokens, stamped `when`.
inline void appendTokens(const std::string& cwd, std::uint64_t input, std::uint64_t output, const std::string& when) {
    const auto dir = kessa::core::default_claude_dir() / "projects" / kessa::core::project_folder_name(cwd);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "s.jsonl", std::ios::app)
        << fmt::format(R"({{"model":"claude-sonnet-4","inputTokens":{},"outputTokens":{},"timestamp":"{}"}})", input,
                       output, when)
        << "\n";
}

// Appends one line of "claude-sonnet-4" input tokens costing `usd`, stamped `when`.
inline void appendUsage(const std::string& cwd, double usd, const std::string& when) {
    const double perMillion = kessa::core::cost_usd("claude-sonnet-4", 1'000'000, 0, 0, 0);
    appendTokens(cwd, static_cast<std::uint64_t>(std::llround(usd / perMillion * 1'000'000)), 0, when);
}

// Stamps inside any session of this run, and long before it. The first lies within the
// nanosecond clock's range (to 2262): a stamp past it cannot be read, and the line would count
// at its file's time, which the file system's coarse clock may put before the controller started.
inline constexpr const char* kThisSession = "2200-01-01T00:00:00Z";
inline constexpr const char* kLongAgo = "2001-01-01T00:00:00Z";

}  // namespace testing_support
