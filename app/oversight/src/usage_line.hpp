#pragma once
// Reading one journal line into a usage entry, compact as the file cache keeps it.
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

namespace simdjson::dom {
class parser;
}

namespace kessa::app::oversight::usage {

// Time of an entry that has none of its own.
inline constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

// One usage entry: the price row of its model (an index into core::kPriceTable), the four counts
// in the order input, output, cache read, cache write, and its time in nanoseconds since 1970.
struct Entry {
    std::array<std::uint64_t, 4> counts{};
    std::int64_t time = kNoTime;
    std::uint8_t priceRow = 0;
};
static_assert(sizeof(Entry) <= 48, "cached entries stay compact");

// A JSON number as a token count: a negative number gives 0, a fraction its whole part, anything
// past 64 bits the largest value.
std::uint64_t countFromDouble(double value);

// Reads lines with simdjson; a line it refuses (cut short, not UTF-8, a number past 64 bits) is
// read again by the general JSON reader, so only what no reader accepts is lost, one line at a time.
class LineReader {
public:
    LineReader();
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The entry of a line in either of the two forms: an "assistant" journal entry whose message
    // has a model text and a "usage" object, else a flat record with a top-level model text. A
    // line whose four counts are all 0 gives nothing. `line` needs 64 readable bytes after it.
    std::optional<Entry> read(std::string_view line);

private:
    std::unique_ptr<simdjson::dom::parser> parser_;
};

}  // namespace kessa::app::oversight::usage
