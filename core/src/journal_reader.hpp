#pragma once
// Fast, streaming reading of the agent's journals. A journal is mostly bulky tool output and only
// a few of its lines can hold what a caller wants; a byte search for a few needles finds those
// lines without parsing the rest. They are parsed with simdjson, and any line that simdjson
// cannot settle exactly (a syntax error, an unexpected type, a repeated key, an array) is read
// again with the strict reader, so every answer equals a full strict reading.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// Bytes that stay readable after every line handed out: simdjson reads past the end.
inline constexpr std::size_t kPadding = 64;

// The needles of the two readings below. A record can only come from a line that holds a
// "usage" key or an "inputTokens"/"outputTokens" key; a model can only come from an
// "assistant" line.
inline constexpr std::string_view kUsageNeedles[] = {"\"usage\"", "putTokens\""};
inline constexpr std::string_view kAssistantNeedles[] = {"\"assistant\""};

// Hands out the lines of a journal that contain one of its needles, or a "\u00XX" escape of an
// ASCII letter (through which a key could be written without its plain bytes).
class LineScanner {
public:
    // `line` has no line feed and kPadding readable bytes after it.
    using OnLine = std::function<void(std::string_view line)>;

    explicit LineScanner(std::span<const std::string_view> needles);

    void scan_content(std::string_view content, const OnLine& on_line);
    // Reads the open file to its end in chunks of fixed size. A line longer than a chunk is not
    // kept; when it may match, it is read again whole once its end is known. False on a read error.
    bool scan_file(int fd, const OnLine& on_line);

private:
    const char* find(std::size_t needle, const char* from, const char* end) const;
    bool may_match(const char* begin, const char* end) const;
    void scan_region(const char* begin, const char* end, const char* readable_end, const OnLine& on_line);
    void emit(const char* begin, const char* end, const char* readable_end, const OnLine& on_line);
    bool reread(int fd, std::int64_t start, std::int64_t end, const OnLine& on_line);

    std::vector<std::string_view> needles_;
    std::size_t overlap_;               // longest needle less one: what a chunk border may split
    std::vector<const char*> next_hit_;  // per needle, the next match at or after the scan position
    std::vector<char> buffer_;           // one chunk and its padding
    std::vector<char> spare_;            // a line copied out to get its padding
};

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

// Calls `on_line` for every non-empty trimmed line of `content`, in order.
void for_each_trimmed_line(std::string_view content, const std::function<void(std::string_view)>& on_line);

}  // namespace kessa::core::journal
