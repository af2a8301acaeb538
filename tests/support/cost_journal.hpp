#pragma once
// The agent's journal of a project folder, written where the cost scan reads it
// (~/.claude/projects/<folder name>/), with usage lines worth given dollar amounts.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "kessa/core/cost_tracker.hpp"
#include "kessa/core/pricing.hpp"

namespace testing_support {

// Appends one line of "claude-sonnet-4" input tokens costing `usd`, stamped `when`.
inline void appendUsage(const std::string& cwd, double usd, const std::string& when) {
    const auto dir = kessa::core::default_claude_dir() / "projects" / kessa::core::project_folder_name(cwd);
    std::filesystem::create_directories(dir);
    const double perMillion = kessa::core::cost_usd("claude-sonnet-4", 1'000'000, 0, 0, 0);
    std::ofstream(dir / "s.jsonl", std::ios::app)
        << fmt::format(R"({{"model":"claude-sonnet-4","inputTokens":{},"timestamp":"{}"}})",
                       std::llround(usd / perMillion * 1'000'000), when)
        << "\n";
}

// Stamps inside any session of this run, and long before it.
inline constexpr const char* kThisSession = "2999-01-01T00:00:00Z";
inline constexpr const char* kLongAgo = "2001-01-01T00:00:00Z";

}  // namespace testing_support
