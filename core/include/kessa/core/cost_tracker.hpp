#pragma once
// Token use and cost of one project, added up from the coding agent's own JSON-lines journals:
// "~/.claude/projects/{folder per directory}/{session}.jsonl", one file per agent session.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kessa/base/time.hpp"
#include "kessa/core/agent_journals.hpp"

namespace kessa::core {

// One usage record taken from a journal line.
struct CachedUsageEntry {
    std::string model;  // may be empty
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t cache_read_tokens = 0;
    std::uint64_t cache_write_tokens = 0;
    std::optional<base::Timestamp> timestamp;

    friend bool operator==(const CachedUsageEntry&, const CachedUsageEntry&) = default;
};

// The totals of one journal file, that is of one agent session.
struct SessionCostEntry {
    std::string session_id;  // the file name without its extension
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t cache_read_tokens = 0;
    std::uint64_t cache_write_tokens = 0;
    double cost_usd = 0;
    std::optional<base::Timestamp> first_timestamp;
    std::optional<base::Timestamp> last_timestamp;

    friend bool operator==(const SessionCostEntry&, const SessionCostEntry&) = default;
};

// The result for one project directory. The session sums cover the records in the window that
// starts at `since`; the all-time sums cover every record read.
struct ProjectCostSummary {
    std::vector<SessionCostEntry> sessions;  // one per journal file that yielded a record
    std::uint64_t session_input_tokens = 0;
    std::uint64_t session_output_tokens = 0;
    std::uint64_t session_cache_read_tokens = 0;
    std::uint64_t session_cache_write_tokens = 0;
    double session_cost_usd = 0;
    std::uint64_t alltime_input_tokens = 0;
    std::uint64_t alltime_output_tokens = 0;
    std::uint64_t alltime_cache_read_tokens = 0;
    std::uint64_t alltime_cache_write_tokens = 0;
    double alltime_cost_usd = 0;

    friend bool operator==(const ProjectCostSummary&, const ProjectCostSummary&) = default;
};

struct CostTracker {
    // Reads every journal of `cwd` and its ancestors afresh, streaming, in memory that does not
    // grow with the journals. Never fails: what cannot be read adds nothing.
    static ProjectCostSummary for_project_detailed(std::string_view cwd,
                                                   std::optional<base::Timestamp> since = std::nullopt);
};

// The usage records of a journal's text, in line order. A line that holds no usage, is cut short
// (the agent appends while we read), is not valid UTF-8 or is longer than kMaxJournalLineBytes
// is skipped on its own.
std::vector<CachedUsageEntry> parse_jsonl_content_detailed(std::string_view content);

// The same records found by reading every line in full with the strict JSON reader. Slow; it is
// the yardstick that the fast reading above must equal.
std::vector<CachedUsageEntry> parse_jsonl_content_plain(std::string_view content);

}  // namespace kessa::core
