#pragma once
// Fast reading of the agent's journals. A journal is mostly bulky tool output and only a few of
// its lines can hold what a caller wants; the scanner hands out just those. They are parsed with
// simdjson, and any line that simdjson cannot settle exactly (a syntax error, an unexpected type,
// a repeated key, an array) is read again with the strict reader, so every answer equals a full
// strict reading.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kessa/core/journal_scan.hpp"
#include "kessa/base/time.hpp"
#include "kessa/core/cost_tracker.hpp"

namespace simdjson::dom {
class parser;
}

namespace kessa::core::journal {

// The keys read from journal lines. Token counts come in the order input, output, cache read,
// cache write: "usage" objects of assistant entries use the first table, usage records the second.
inline constexpr std::string_view kUsageCountKeys[] = {"input_tokens", "output_tokens", "cache_read_input_tokens",
                                                       "cache_creation_input_tokens"};
inline constexpr std::string_view kRecordCountKeys[] = {"inputTokens", "outputTokens", "cacheReadInputTokens",
                                                        "cacheCreationInputTokens"};

// The needle of the model reading below: a model can only come from an "assistant" line.
inline constexpr Needle kAssistantNeedles[] = {needle("\"assistant\"", {1, 4, 8})};

// One usage record; `model` lives in the reader until its next call.
struct UsageLine {
    std::string_view model;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t cache_read_tokens = 0;
    std::uint64_t cache_write_tokens = 0;
    std::optional<base::Timestamp> timestamp;
};

// Reads single journal lines (trimming them first) with simdjson and the strict fallback.
class LineReader {
public:
    LineReader();
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The line's usage record: an "assistant" entry whose message has "usage", else a usage
    // record with input or output tokens. `line` needs kPadding readable bytes after it.
    std::optional<UsageLine> usage(std::string_view line);
    // The message model of an "assistant" entry that has a message.
    std::optional<std::string_view> assistant_model(std::string_view line);

private:
    std::unique_ptr<simdjson::dom::parser> parser_;
    bool fast_ = false;
    std::string fallback_model_;
};

// The strict readings of one trimmed line, through the JSON layer's record readers.
std::optional<CachedUsageEntry> read_usage_strict(std::string_view line);
std::optional<std::string> read_assistant_model_strict(std::string_view line);

// Calls `on_line` for every non-empty trimmed line of `content` within kMaxJournalLineBytes, in order.
void for_each_trimmed_line(std::string_view content, const std::function<void(std::string_view)>& on_line);

}  // namespace kessa::core::journal
