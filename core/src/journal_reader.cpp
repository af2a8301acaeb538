// The fast reading of single journal lines with simdjson's DOM parser, which checks the whole
// line (syntax, UTF-8, every literal) as the strict reader does. It settles only the shapes that
// journals really have; everything else is handed to the strict reader.
#include "journal_reader.hpp"

#include <array>

#include <simdjson.h>

#include "kessa/base/utf8.hpp"

namespace kessa::core::journal {
namespace {

namespace dom = simdjson::dom;
using Counts = std::array<std::uint64_t, 4>;

// Deeper lines are left to the strict reader, which has its own nesting limit.
constexpr std::size_t kMaxDepth = 64;

struct FastMessage {
    std::string_view model;
    bool has_usage = false;
    Counts usage{};
};

struct FastEntry {
    std::string_view type;
    std::optional<std::string_view> timestamp;
    bool has_message = false;
    FastMessage message;
};

struct FastRecord {
    std::string_view model;
    Counts counts{};
    std::optional<std::string_view> timestamp;
};

// Each reader below returns false for anything it does not settle exactly: a repeated key, a
// value of an unexpected type, or a number that is not a plain non-negative integer.

bool read_count(dom::element v, std::uint64_t& out) {
    switch (v.type()) {
        case dom::element_type::UINT64: out = v.get_uint64().value_unsafe(); return true;
        case dom::element_type::INT64: {
            std::int64_t i = v.get_int64().value_unsafe();
            if (i < 0) return false;
            out = static_cast<std::uint64_t>(i);
            return true;
        }
        default: return false;
    }
}

bool read_text(dom::element v, std::string_view& out) {
    if (v.type() != dom::element_type::STRING) return false;
    out = v.get_string().value_unsafe();
    return true;
}

bool read_optional_text(dom::element v, std::optional<std::string_view>& out) {
    if (v.is_null()) {
        out.reset();
        return true;
    }
    std::string_view text;
    if (!read_text(v, text)) return false;
    out = text;
    return true;
}

// A null gives none; an object is marked present and handed to `read`.
template <class Read>
bool read_optional_object(dom::element v, bool& present, Read read) {
    if (v.is_null()) return true;
    if (v.type() != dom::element_type::OBJECT) return false;
    present = true;
    return read(v.get_object().value_unsafe());
}

// Calls read(i, value) for every member whose key is keys[i]; false when a key repeats or `read`
// refuses a value. Other members are skipped.
template <std::size_t N, class Read>
bool read_members(dom::object o, const std::string_view (&keys)[N], Read read) {
    static_assert(N <= 32);
    std::uint32_t seen = 0;
    for (dom::key_value_pair field : o) {
        std::size_t i = 0;
        while (i < N && keys[i] != field.key) ++i;
        if (i == N) continue;
        if (seen & (1u << i)) return false;
        seen |= 1u << i;
        if (!read(i, field.value)) return false;
    }
    return true;
}

bool read_counts(dom::object o, const std::string_view (&keys)[4], Counts& out) {
    return read_members(o, keys, [&](std::size_t i, dom::element v) { return read_count(v, out[i]); });
}

bool read_message(dom::object o, FastMessage& out) {
    static constexpr std::string_view kKeys[] = {"model", "usage"};
    return read_members(o, kKeys, [&](std::size_t i, dom::element v) {
        if (i == 0) return read_text(v, out.model);
        return read_optional_object(v, out.has_usage,
                                    [&](dom::object usage) { return read_counts(usage, kUsageCountKeys, out.usage); });
    });
}

bool read_entry(dom::object o, FastEntry& out) {
    static constexpr std::string_view kKeys[] = {"type", "timestamp", "message"};
    return read_members(o, kKeys, [&](std::size_t i, dom::element v) {
        if (i == 0) return read_text(v, out.type);
        if (i == 1) return read_optional_text(v, out.timestamp);
        return read_optional_object(v, out.has_message,
                                    [&](dom::object message) { return read_message(message, out.message); });
    });
}

bool read_record(dom::object o, FastRecord& out) {
    static constexpr std::string_view kKeys[] = {"model",
                                                 kRecordCountKeys[0],
                                                 kRecordCountKeys[1],
                                                 kRecordCountKeys[2],
                                                 kRecordCountKeys[3],
                                                 "timestamp"};
    return read_members(o, kKeys, [&](std::size_t i, dom::element v) {
        if (i == 0) return read_text(v, out.model);
        if (i == 5) return read_optional_text(v, out.timestamp);
        return read_count(v, out.counts[i - 1]);
    });
}

std::optional<base::Timestamp> parse_time(const std::optional<std::string_view>& text) {
    if (!text) return std::nullopt;
    return base::parse_rfc3339(*text);
}

UsageLine make_line(std::string_view model, const Counts& c, std::optional<base::Timestamp> timestamp) {
    return UsageLine{model, c[0], c[1], c[2], c[3], timestamp};
}

}  // namespace

LineReader::LineReader() : parser_(std::make_unique<dom::parser>()) {
    // The depth limit stays when the parser grows. Without it simdjson would accept lines that
    // the strict reader refuses, so a parser that cannot be set up is not used at all.
    fast_ = parser_->allocate(64 * 1024, kMaxDepth) == simdjson::SUCCESS;
}

LineReader::~LineReader() = default;

std::optional<UsageLine> LineReader::usage(std::string_view line) {
    line = base::trim_unicode_whitespace(line);
    if (line.empty()) return std::nullopt;
    auto strict = [&]() -> std::optional<UsageLine> {
        auto entry = read_usage_strict(line);
        if (!entry) return std::nullopt;
        fallback_model_ = std::move(entry->model);
        return UsageLine{fallback_model_, entry->input_tokens, entry->output_tokens, entry->cache_read_tokens,
                         entry->cache_write_tokens, entry->timestamp};
    };
    dom::element root;
    if (!fast_ || parser_->parse(line.data(), line.size(), false).get(root) || root.type() != dom::element_type::OBJECT)
        return strict();
    auto object = root.get_object().value_unsafe();
    FastEntry entry;
    if (!read_entry(object, entry)) return strict();
    if (entry.type == "assistant" && entry.has_message && entry.message.has_usage)
        return make_line(entry.message.model, entry.message.usage, parse_time(entry.timestamp));
    FastRecord record;
    if (!read_record(object, record)) return strict();
    if (record.counts[0] == 0 && record.counts[1] == 0) return std::nullopt;
    return make_line(record.model, record.counts, parse_time(record.timestamp));
}

std::optional<std::string_view> LineReader::assistant_model(std::string_view line) {
    line = base::trim_unicode_whitespace(line);
    if (line.empty()) return std::nullopt;
    auto strict = [&]() -> std::optional<std::string_view> {
        auto model = read_assistant_model_strict(line);
        if (!model) return std::nullopt;
        fallback_model_ = std::move(*model);
        return fallback_model_;
    };
    dom::element root;
    if (!fast_ || parser_->parse(line.data(), line.size(), false).get(root) || root.type() != dom::element_type::OBJECT)
        return strict();
    FastEntry entry;
    if (!read_entry(root.get_object().value_unsafe(), entry)) return strict();
    if (entry.type != "assistant" || !entry.has_message) return std::nullopt;
    return entry.message.model;
}

}  // namespace kessa::core::journal
