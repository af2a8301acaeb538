// The fast journal reading against the strict one: same records for every line, whatever shape
// or damage it has, and the same totals however the lines fall across read chunks.
#include <fstream>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "journal_oracle.hpp"
#include "kessa/core/cost_tracker.hpp"
#include "temp_home.hpp"

using namespace kessa;
namespace fs = std::filesystem;
using testing_support::write_file;

namespace {

const std::vector<std::string> kSeeds = {
    R"({"parentUuid":"4f1c","isSidechain":false,"cwd":"/home/u/p","sessionId":"s","message":{"id":"msg_1","type":"message","role":"assistant","model":"claude-opus-4-20250514","content":[{"type":"text","text":"Done: caf\u00e9 \"quoted\"\n\ttab é 😀"}],"stop_reason":null,"usage":{"input_tokens":4,"cache_creation_input_tokens":1234,"cache_read_input_tokens":23456,"output_tokens":87,"service_tier":"standard"}},"requestId":"req_1","type":"assistant","uuid":"9a","timestamp":"2025-06-01T12:00:00.123Z"})",
    R"({"type":"assistant","timestamp":"2025-06-01T12:00:01Z","message":{"model":"claude-sonnet-4","content":[{"type":"tool_use","id":"toolu_1","name":"Write","input":{"file_path":"/p/a.rs","content":"fn main() {\n    println!(\"hi\");\n}\n"}}],"usage":{"input_tokens":10,"output_tokens":20,"cache_read_input_tokens":30,"cache_creation_input_tokens":40}}})",
    R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_1","type":"tool_result","content":"ok \u001b[31mred\u001b[0m"}]},"toolUseResult":{"totalTokens":500,"usage":{"input_tokens":3,"output_tokens":4}},"timestamp":"2025-06-01T12:00:02Z"})",
    R"({"model":"claude-3-opus","inputTokens":100,"outputTokens":200,"cacheReadInputTokens":300,"cacheCreationInputTokens":400,"timestamp":"2025-06-01T13:00:00+02:00"})",
    R"({"type":"summary","summary":"Fix the usage panel","leafUuid":"77"})",
    R"(["assistant","2025-01-01T00:00:00Z",{"model":"m","usage":{"input_tokens":1,"output_tokens":2}}])",
    R"({"type":"assist\u0061nt","message":{"model":"m","us\u0061ge":{"input_tokens":5}}})",
    R"({"type":"assistant","message":{"model":"m","usage":{"input_tokens":1}},"note":"raw)" "\x01" R"(control"})",
};

// Bytes and snippets that strain a JSON reader.
const std::vector<std::string> kSnippets = {
    "\"", "\\", "{", "}", "[", "]", ",", ":", "0", "-", ".", "e", " ", std::string(1, '\0'), "\x1f", "\x7f",
    "\x80", "\xC3", "\xE2\x82", "\xF0\x9F", "\xFF", "\\u0000", "\\ud800", "\\udc00", "\\ud83d\\ude00", "\\u0041",
    "\\u00", "-0", "1e400", "18446744073709551616", "\xEF\xBB\xBF", "\xC2\xA0", "\r", "\n", "null", "true",
};

// Replacements for a token count: both sides of the unsigned 64-bit limit, the first value past
// the signed one, other JSON types, and 007, whose leading zeros make the whole line invalid JSON.
const std::vector<std::string> kNumbers = {"-0", "-1", "0.0", "1e2", "18446744073709551615", "18446744073709551616",
                                           "9223372036854775808", "null", "\"5\"", "true", "[]", "{}", "007"};

// Applies one randomly chosen kind of damage and returns the result. A kind that finds none of its
// keys leaves the line as it was. All choices draw from the caller's generator, so adding or
// removing a draw changes every later line.
std::string mutate(std::string line, std::mt19937& rng) {
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    // An empty line has no byte to pick: pick(0) would wrap n - 1 round to the largest size_t and
    // index far outside the string.
    if (line.empty()) return line;
    switch (pick(7)) {
        case 0: line.resize(pick(line.size() + 1)); break;  // cut short
        // Overwrites one byte with just the first byte of a snippet, so a multi-byte sequence
        // leaves a lone lead byte behind.
        case 1: line[pick(line.size())] = kSnippets[pick(kSnippets.size())][0]; break;
        // The + 1 lets the snippet also land after the last byte.
        case 2: line.insert(pick(line.size() + 1), kSnippets[pick(kSnippets.size())]); break;
        case 3:
            // Changes the first of these keys that the line holds. The opening quote is part of
            // the search text, so cache_read_input_tokens doesn't match as input_tokens.
            for (auto key : {"\"input_tokens\":", "\"output_tokens\":", "\"inputTokens\":"}) {
                auto at = line.find(key);
                if (at == std::string::npos) continue;
                auto start = at + std::strlen(key);
                // In a line cut short there may be no comma or brace left. Then end is npos, and
                // replace limits the oversized count to the rest of the string.
                auto end = line.find_first_of(",}", start);
                line.replace(start, end - start, kNumbers[pick(kNumbers.size())]);
                break;
            }
            break;
        case 4:
            for (auto key : {"\"type\":", "\"model\":", "\"usage\":", "\"input_tokens\":", "\"timestamp\":"}) {
                auto at = line.find(key);
                // The coin toss lets later keys in the list have a turn even when an earlier one
                // is present.
                if (at != std::string::npos && pick(2)) {
                    // Makes a duplicate key with the number first: "type":"assistant" becomes
                    // "type":1,"type":"assistant". Both readers must agree on what a repeated key
                    // means.
                    line.insert(at, std::string(key) + "1,");
                    break;
                }
            }
            break;
        case 5: {
            // Nesting depths on both sides of 64 and 128. The object around the arrays adds a
            // level of its own, so 127 brackets inside the outermost object make 128 levels.
            auto depth = std::vector<std::size_t>{62, 63, 64, 65, 126, 127, 128, 129}[pick(8)];
            auto at = line.find('{');
            if (at != std::string::npos)
                line.insert(at + 1, "\"deep\":" + std::string(depth, '[') + std::string(depth, ']') + ",");
            break;
        }
        case 6:
            // Swaps that give a field the wrong type. The null and 1 swaps keep a valid line
            // valid, for example "model":null,"x":"claude-3-opus". The last two open a bracket or
            // a quote without closing it, so the damage reaches the text that follows.
            for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
                     {"\"assistant\"", "null"}, {"\"assistant\"", "1"}, {"\"claude", "null,\"x\":\"claude"},
                     {"\"usage\":{", "\"usage\":[{"}, {"\"message\":{", "\"message\":\"{"}}) {
                auto at = line.find(from);
                if (at != std::string::npos && pick(2)) {
                    line.replace(at, from.size(), to);
                    break;
                }
            }
            break;
    }
    return line;
}

}  // namespace

TEST(JournalReading, FastEqualsStrictOnDamagedLines) {
    // A fixed seed repeats the same lines on every run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(20250601);
    std::vector<std::string> lines = kSeeds;
    for (int round = 0; round < 6000; ++round) {
        std::string line = kSeeds[rng() % kSeeds.size()];
        // Stacks one to three mutations. The count is drawn once, before the first mutation uses
        // the generator.
        for (unsigned m = 0, n = 1 + rng() % 3; m < n; ++m) line = mutate(std::move(line), rng);
        lines.push_back(std::move(line));
    }
    std::size_t with_record = 0, valid = 0;
    std::string all;
    for (const auto& line : lines) {
        // A snippet can put a line feed into an entry, so one entry may hold two journal lines and
        // both readers must split it alike.
        auto fast = core::parse_jsonl_content_detailed(line);
        ASSERT_EQ(fast, core::parse_jsonl_content_plain(line)) << fmt::format("{:?}", line);
        with_record += !fast.empty();
        valid += nlohmann::json::accept(line);
        all += line + "\n";
    }
    // Damage must leave a fair share of lines valid and holding usage, or the comparison proves little.
    EXPECT_GT(valid, lines.size() / 4);
    // With 8 seeds and 6000 mutated lines, more than 300 entries must yield a record and more than
    // 1502 must be valid JSON.
    EXPECT_GT(with_record, lines.size() / 20);
    // Joined into one text, an unclosed string or bracket in one line must not spill over into its
    // neighbours.
    EXPECT_EQ(core::parse_jsonl_content_detailed(all), core::parse_jsonl_content_plain(all));

    testing_support::TempHome home;
    // The same lines once more through a file, so that reading in chunks is covered too. The
    // project /w is looked up under the folder name -w.
    write_file(home.path() / ".claude/projects/-w/mixed.jsonl", all);
    EXPECT_EQ(core::CostTracker::for_project_detailed("/w"), testing_support::plain_project_summary("/w"));
}

// Lines longer than a read chunk (1 MiB) are passed over and read again when they may hold usage;
// a needle split by a chunk border must still be seen.
TEST(JournalReading, LinesLongerThanAChunk) {
    testing_support::TempHome home;
    const auto dir = home.path() / ".claude/projects/-w";
    // Has to match the reader's chunk size, otherwise the keys below no longer fall on a border.
    const std::size_t chunk = 1 << 20;
    const std::string tail_line = R"({"inputTokens":1})";
    int files = 0;
    for (std::string_view key : {R"("usage")", R"("us\u0061ge")"}) {
        // Moves the key over the border one byte at a time. The escaped key is 12 bytes long, so
        // the first position ends exactly at the border, the next ones split it at each byte, and
        // the last ones start at or after the border.
        for (std::size_t at = chunk - 12; at <= chunk + 2; ++at) {
            const std::string head = R"({"type":"assistant","pad":")";
            const std::string rest = std::string(key) + R"(:{"input_tokens":7},"model":"m"}})";
            // 22 is the length of the literal after the padding, so the key that follows starts
            // exactly at offset at. Editing the literal means changing the number; the assertion
            // below catches a mismatch.
            std::string line = head + std::string(at - head.size() - 22, 'x') + R"(","message":{"a":1,   )";
            line += rest;
            ASSERT_EQ(line.find(key), at);
            write_file(dir / fmt::format("straddle{}.jsonl", files++), line + "\n" + tail_line + "\n");
        }
    }
    // A long line without any needle, and a long last line that has no line feed.
    const std::string bulky = R"({"type":"user","message":{"content":")" + std::string(3 * chunk, 'y') + R"("}})";
    write_file(dir / "bulky.jsonl", bulky + "\n" + tail_line);
    // The counts come before the long padding and no line feed ends the line, yet it has to be
    // counted.
    write_file(dir / "unfinished.jsonl", tail_line + "\n" + R"({"outputTokens":2,"pad":")" + std::string(2 * chunk, 'z') + "\"}");

    auto s = core::CostTracker::for_project_detailed("/w");
    EXPECT_EQ(s, testing_support::plain_project_summary("/w"));
    EXPECT_EQ(s.sessions.size(), static_cast<std::size_t>(files + 2));
    // Equality with the strict reading would also hold if both lost the same line, so the totals
    // are fixed as well. Each of the 30 straddling files gives 7 + 1 and the two others 1 each,
    // 242 in all.
    EXPECT_EQ(s.alltime_input_tokens, 8u * files + 2);
    EXPECT_EQ(s.alltime_output_tokens, 2u);
}

// A line past the cap is skipped like any bad line, without being read whole, wherever its usage
// key stands; lines up to the cap still count, also when they are longer than a read chunk.
TEST(JournalReading, LinesPastTheCapAreSkipped) {
    const std::size_t cap = core::kMaxJournalLineBytes;
    // A usage record of exactly `length` bytes, its key first or last.
    auto record = [](std::size_t length, bool key_first) {
        const std::string key = R"("outputTokens":5)";
        const std::string open = key_first ? "{" + key + R"(,"pad":")" : R"({"pad":")";
        const std::string close = key_first ? "\"}" : "\"," + key + "}";
        // Both layouts need 27 bytes besides the padding. A length below that would wrap the
        // unsigned subtraction.
        return open + std::string(length - open.size() - close.size(), 'x') + close;
    };
    struct Case {
        std::size_t length;
        bool counted;
    } cases[] = {{(1 << 20) + 5, true}, {cap, true}, {cap + 1, false}, {3 * cap + 7, false}};
    for (const auto& c : cases) {
        for (bool key_first : {true, false}) {
            SCOPED_TRACE(fmt::format("{} bytes, key {}", c.length, key_first ? "first" : "last"));
            // A new home for each round, since the totals add up every journal of the project.
            testing_support::TempHome home;
            const std::string line = record(c.length, key_first);
            ASSERT_EQ(line.size(), c.length);
            // The short second line shows that reading picks up again right after a skipped one.
            const std::string content = line + "\n" + R"({"inputTokens":1})" + "\n";
            write_file(home.path() / ".claude/projects/-w/s.jsonl", content);

            auto s = core::CostTracker::for_project_detailed("/w");
            EXPECT_EQ(s.alltime_input_tokens, 1u);
            EXPECT_EQ(s.alltime_output_tokens, c.counted ? 5u : 0u);
            EXPECT_EQ(s, testing_support::plain_project_summary("/w"));
            // Text parsed from memory obeys the same cap as a file.
            auto records = core::parse_jsonl_content_detailed(content);
            EXPECT_EQ(records.size(), c.counted ? 2u : 1u);
            EXPECT_EQ(records, core::parse_jsonl_content_plain(content));
        }
    }
}
