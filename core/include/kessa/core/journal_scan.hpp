#pragma once
// Finds the few lines of a journal worth parsing without parsing the rest: a vector search for
// a few anchor bytes, then an exact check of the needle where they stand.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kessa/core/agent_journals.hpp"

namespace kessa::core::journal {

// Bytes that stay readable after every line handed out: simdjson reads past the end.
inline constexpr std::size_t kPadding = 64;

// A byte string that marks a line worth reading. The scanner first looks for three of its bytes
// at their distances, many positions at a time; pick three that seldom stand so in tool output.
struct Anchor {
    std::size_t offset;   // from the start of the needle
    unsigned char mask;   // the bits compared
    unsigned char value;
};
struct Needle {
    std::string_view text;
    std::array<Anchor, 3> anchors;
};
constexpr Needle needle(std::string_view text, std::array<std::size_t, 3> at) {
    auto anchor = [&](std::size_t i) { return Anchor{i, 0xFF, static_cast<unsigned char>(text[i])}; };
    return {text, {anchor(at[0]), anchor(at[1]), anchor(at[2])}};
}

// The needles of usage readings: a usage entry can only come from a line that holds a "usage" key
// or a key ending in "putTokens" ("inputTokens", "outputTokens", "cacheReadInputTokens", ...).
inline constexpr Needle kUsageNeedles[] = {needle("\"usage\"", {1, 3, 4}), needle("putTokens\"", {3, 5, 7})};

// Hands out the lines of a journal that contain one of its needles, or a "\u00XX" escape of an
// ASCII letter (through which a key could be written without its plain bytes).
class LineScanner {
public:
    // `line` has no line feed and kPadding readable bytes after it.
    using OnLine = std::function<void(std::string_view line)>;

    // A line longer than `max_line` bytes is never handed out, so memory stays bounded whatever
    // the file holds.
    explicit LineScanner(std::span<const Needle> needles, std::size_t max_line = kMaxJournalLineBytes);

    void scan_content(std::string_view content, const OnLine& on_line);
    // Reads the open file from its start to its end in chunks of fixed size. A line longer than a
    // chunk is not kept; when it may match and is within the cap, it is read again whole once its
    // end is known. The last
    // line counts even without its line feed. False on a read error.
    bool scan_file(int fd, const OnLine& on_line);
    // Reads the bytes [begin, end) of the open file the same way, but hands out only the lines
    // whose line feed lies in the range: what follows the last line feed may be a line still being
    // written. The offset just past that line feed (`begin` when there is none), so the next
    // call can start there; none on a read error.
    std::optional<std::int64_t> scan_range(int fd, std::int64_t begin, std::int64_t end, const OnLine& on_line);

private:
    // The first position in [from, end) where a needle or a letter escape starts, or `end`.
    const char* find(const char* from, const char* end) const;
    bool matches_at(const char* p, const char* end) const;
    void scan_region(const char* begin, const char* end, const char* readable_end, const OnLine& on_line);
    void emit(const char* begin, const char* end, const char* readable_end, const OnLine& on_line);
    bool reread(int fd, std::int64_t start, std::int64_t end, const OnLine& on_line);
    std::optional<std::int64_t> scan(int fd, std::int64_t begin, std::int64_t end, bool tail, const OnLine& on_line);

    std::vector<Needle> needles_;       // the letter escape comes last, checked on its own
    std::size_t overlap_;               // longest needle less one: what a chunk border may split
    std::size_t reach_;                 // bytes one step of the block search reads
    std::size_t max_line_;
    std::vector<char> buffer_;           // one chunk and its padding
    std::vector<char> spare_;            // a line copied out to get its padding
};

}  // namespace kessa::core::journal
