/*
 * Turns one line of JSON into a compact usage entry, or nothing if the line holds no usage. Two
 * readers, simdjson first and the general one for lines it refuses, fill the same Fields, and
 * entryOf then decides from those alone, so both must treat odd values alike. The texts in Fields
 * are views into the reader's own storage, so the entry has to be built before that reader parses
 * again or goes away. The entry itself keeps numbers only.
 */
#include "usage_line.hpp"

#include <string>

#include <simdjson.h>

#include "kessa/base/json.hpp"
#include "kessa/base/time.hpp"
#include "kessa/core/pricing.hpp"

namespace kessa::app::oversight::usage {
namespace {

namespace dom = simdjson::dom;
using Counts = std::array<std::uint64_t, 4>;

// The keys of the four counts, in the order input, output, cache read, cache write.
constexpr std::string_view kJournalCountKeys[] = {"input_tokens", "output_tokens", "cache_read_input_tokens",
                                                  "cache_creation_input_tokens"};
constexpr std::string_view kFlatCountKeys[] = {"inputTokens", "outputTokens", "cacheReadInputTokens",
                                               "cacheCreationInputTokens"};

// What a line holds of interest, read by either JSON reader. Of a repeated key the last one
// counts, as in any JSON object read whole.
struct Fields {
    // Borrowed from the parsed document, not copied. Empty means that the key is missing or its
    // last value is not text.
    std::optional<std::string_view> type, timestamp, model;  // texts only
    Counts flat{};
    bool messageIsObject = false;
    std::optional<std::string_view> messageModel;
    bool usageIsObject = false;
    Counts usage{};
};

// The position found is also the slot in Counts, so both key tables must keep the same order:
// "cache_read_input_tokens" and "cacheReadInputTokens" both give 2.
int keyIndex(std::string_view key, const std::string_view (&keys)[4]) {
    for (int i = 0; i < 4; ++i)
        if (keys[i] == key) return i;
    return -1;
}

// simdjson's reading.

std::optional<std::string_view> textOf(dom::element v) {
    // The type test comes first because value_unsafe skips the error check.
    if (v.type() != dom::element_type::STRING) return std::nullopt;
    return v.get_string().value_unsafe();
}

std::uint64_t countOf(dom::element v) {
    switch (v.type()) {
        case dom::element_type::UINT64: return v.get_uint64().value_unsafe();
        // simdjson reports integers that fit in 64 signed bits as INT64, so ordinary counts come
        // this way and UINT64 holds only larger ones. Without the test, -1 would turn into the
        // largest count.
        case dom::element_type::INT64: {
            const std::int64_t i = v.get_int64().value_unsafe();
            return i < 0 ? 0 : static_cast<std::uint64_t>(i);
        }
        case dom::element_type::DOUBLE: return countFromDouble(v.get_double().value_unsafe());
        default: return 0;  // not a number
    }
}

// `v` must be an object, as its type is not checked here. Keys that do not occur leave their slots
// as they were.
void readCounts(dom::element v, const std::string_view (&keys)[4], Counts& out) {
    const dom::object o = v.get_object().value_unsafe();
    for (dom::key_value_pair field : o)
        if (int i = keyIndex(field.key, keys); i >= 0) out[static_cast<std::size_t>(i)] = countOf(field.value);
}

void readMessage(dom::element v, Fields& f) {
    f.messageIsObject = v.type() == dom::element_type::OBJECT;
    // simdjson hands over repeated keys one by one, so a later "message" must wipe what an earlier
    // one left. Otherwise the model of the first could be paired with the usage of the second.
    f.messageModel.reset();
    f.usageIsObject = false;
    f.usage = {};
    if (!f.messageIsObject) return;
    const dom::object o = v.get_object().value_unsafe();
    for (dom::key_value_pair field : o) {
        if (field.key == "model") {
            f.messageModel = textOf(field.value);
        } else if (field.key == "usage") {
            f.usageIsObject = field.value.type() == dom::element_type::OBJECT;
            // A repeated "usage" starts from zero for the same reason, even when the later one is
            // not an object.
            f.usage = {};
            if (f.usageIsObject) readCounts(field.value, kJournalCountKeys, f.usage);
        }
    }
}

void readFields(dom::object o, Fields& f) {
    for (dom::key_value_pair field : o) {
        const std::string_view key = field.key;
        if (key == "type") f.type = textOf(field.value);
        else if (key == "timestamp") f.timestamp = textOf(field.value);
        else if (key == "model") f.model = textOf(field.value);
        else if (key == "message") readMessage(field.value, f);
        else if (int i = keyIndex(key, kFlatCountKeys); i >= 0) f.flat[static_cast<std::size_t>(i)] = countOf(field.value);
    }
}

// The general reader's, for the lines simdjson refuses.

using Json = base::json::Json;

std::optional<std::string_view> textOf(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    return std::string_view(v.get_ref<const std::string&>());
}

// The unsigned test must come first, since is_number_integer is true for unsigned values too. An
// integer past 64 bits is stored as a float and so ends at the largest count.
std::uint64_t countOf(const Json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) return v.get<std::int64_t>() < 0 ? 0 : v.get<std::uint64_t>();
    if (v.is_number_float()) return countFromDouble(v.get<double>());
    return 0;
}

void readCounts(const Json& o, const std::string_view (&keys)[4], Counts& out) {
    for (auto it = o.begin(); it != o.end(); ++it)
        if (int i = keyIndex(it.key(), keys); i >= 0) out[static_cast<std::size_t>(i)] = countOf(it.value());
}

// Needs no resets, unlike the simdjson version: a parsed Json object holds each key once, with its
// last value.
void readFields(const Json& o, Fields& f) {
    for (auto it = o.begin(); it != o.end(); ++it) {
        const std::string& key = it.key();
        const Json& v = it.value();
        if (key == "type") f.type = textOf(v);
        else if (key == "timestamp") f.timestamp = textOf(v);
        else if (key == "model") f.model = textOf(v);
        else if (key == "message") {
            f.messageIsObject = v.is_object();
            if (!f.messageIsObject) continue;
            if (auto m = v.find("model"); m != v.end()) f.messageModel = textOf(*m);
            if (auto u = v.find("usage"); u != v.end() && u->is_object()) {
                f.usageIsObject = true;
                readCounts(*u, kJournalCountKeys, f.usage);
            }
        } else if (int i = keyIndex(key, kFlatCountKeys); i >= 0) {
            f.flat[static_cast<std::size_t>(i)] = countOf(v);
        }
    }
}

// The price row of a model after lower-casing. ASCII lower-casing is exact here: no other
// character lower-cases to a letter of "opus".
std::uint8_t priceRow(std::string_view model) {
    std::string lower(model);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The distance from the table's start is the row number. This holds only while prices_for
    // returns a reference into kPriceTable itself, and the number must fit in 8 bits.
    return static_cast<std::uint8_t>(&core::prices_for(lower) - core::kPriceTable.data());
}

// A missing or unreadable timestamp does not cost the entry its counts; it only gets kNoTime.
std::int64_t timeOf(const std::optional<std::string_view>& text) {
    if (!text) return kNoTime;
    auto t = base::parse_rfc3339(*text);
    return t ? t->time_since_epoch().count() : kNoTime;
}

bool allZero(const Counts& c) { return c[0] == 0 && c[1] == 0 && c[2] == 0 && c[3] == 0; }

// The journal form first, then the flat form.
std::optional<Entry> entryOf(const Fields& f) {
    std::optional<std::string_view> model;
    const Counts* counts = nullptr;
    // If one of these conditions fails, the line may still count as flat: an "assistant" line with
    // zero usage but a top-level model and "inputTokens" of 5 gives an entry with 5 input tokens.
    if (f.type == "assistant" && f.messageIsObject && f.messageModel && f.usageIsObject && !allZero(f.usage)) {
        model = f.messageModel;
        counts = &f.usage;
    } else if (f.model && !allZero(f.flat)) {
        model = f.model;
        counts = &f.flat;
    } else {
        return std::nullopt;
    }
    return Entry{*counts, timeOf(f.timestamp), priceRow(*model)};
}

}  // namespace

std::uint64_t countFromDouble(double value) {
    constexpr double kPast64Bits = 18446744073709551616.0;  // 2^64
    // Written as a negation because comparisons with NaN are false, so NaN ends here too. Both
    // range tests must precede the cast, which is undefined for values that do not fit. For
    // example, 0.9 gives 0 and 2.9 gives 2.
    if (!(value >= 1)) return 0;  // negative, below one, or not a number
    if (value >= kPast64Bits) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

LineReader::LineReader() : parser_(std::make_unique<dom::parser>()) {}
// Defined here because the header only declares the parser, and unique_ptr needs the full type to
// delete it.
LineReader::~LineReader() = default;

std::optional<Entry> LineReader::read(std::string_view line) {
    Fields f;
    dom::element root;
    // `get` returns an error code, so the negation means success. The false stops simdjson from
    // copying the line to add padding, which is why the caller must supply the readable bytes. The
    // parser's buffers are reused from line to line, so one LineReader must not serve two threads
    // at once.
    if (!parser_->parse(line.data(), line.size(), false).get(root)) {
        if (root.type() != dom::element_type::OBJECT) return std::nullopt;
        const dom::object o = root.get_object().value_unsafe();
        readFields(o, f);
        return entryOf(f);
    }
    // Must outlive entryOf, as the views in `f` now point into its strings.
    const Json json = Json::parse(line.begin(), line.end(), nullptr, false);
    if (!json.is_object()) return std::nullopt;  // not JSON (a discarded value) or not an object
    readFields(json, f);
    return entryOf(f);
}

}  // namespace kessa::app::oversight::usage
