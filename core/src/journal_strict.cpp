// The strict reading of journal lines: the full JSON layer with its record readers. It is the
// definition of what a line holds; the fast reading falls back to it and is measured against it.
#include <array>

#include "journal_reader.hpp"
#include "kessa/base/json.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::core::journal {
namespace {

using base::json::RecordReader;
using base::json::Value;
using Counts = std::array<std::uint64_t, 4>;

struct JournalUsage {
    Counts counts{};
};

// `usage` is optional so that a message without usage stays distinct from one whose counts are all
// zero: read_usage_strict accepts the second and not the first.
struct JournalMessage {
    std::string model;
    std::optional<JournalUsage> usage;
};

struct JournalEntry {
    std::string type;
    std::optional<std::string> timestamp;
    std::optional<JournalMessage> message;
};

struct UsageRecord {
    std::string model;
    Counts counts{};
    std::optional<std::string> timestamp;
};

// Pairs key and slot by index alone, so slot 2 takes "cache_read_input_tokens". The table order
// and the order make_entry relies on must stay the same.
void decode(const Value& v, JournalUsage& out) {
    RecordReader r("JournalUsage");
    for (std::size_t i = 0; i < out.counts.size(); ++i) r.defaulted(kUsageCountKeys[i], out.counts[i]);
    r.read(v);
}

void decode(const Value& v, JournalMessage& out) {
    RecordReader("JournalMessage").defaulted("model", out.model).optional("usage", out.usage).read(v);
}

void decode(const Value& v, JournalEntry& out) {
    RecordReader("JournalEntry")
        .defaulted("type", out.type)
        .optional("timestamp", out.timestamp)
        .optional("message", out.message)
        .read(v);
}

void decode(const Value& v, UsageRecord& out) {
    RecordReader r("UsageRecord");
    r.defaulted("model", out.model);
    for (std::size_t i = 0; i < out.counts.size(); ++i) r.defaulted(kRecordCountKeys[i], out.counts[i]);
    r.optional("timestamp", out.timestamp).read(v);
}

// The record when `v` reads as a T; a value of another shape is no T.
template <class T>
std::optional<T> read_as(const Value& v) {
    // Only a DecodeError is turned into "no T", which lets read_usage_strict try one shape after
    // the other on the same parsed document. Each try fills a fresh T, so nothing of a failed
    // reading is left over.
    try {
        T out{};
        decode(v, out);
        return out;
    } catch (const base::json::DecodeError&) {
        return std::nullopt;
    }
}

std::optional<base::json::Document> parse(std::string_view line) {
    try {
        return base::json::Document::parse(line);
    } catch (const base::json::Error&) {
        return std::nullopt;  // a cut or broken line holds nothing
    }
}

CachedUsageEntry make_entry(std::string model, const Counts& c, const std::optional<std::string>& timestamp) {
    // The counts go in by position: input, output, cache read, cache write. An entry without a
    // timestamp is still built, with that field empty.
    CachedUsageEntry e{std::move(model), c[0], c[1], c[2], c[3], std::nullopt};
    if (timestamp) e.timestamp = base::parse_rfc3339(*timestamp);
    return e;
}

}  // namespace

// Parses once and tries two shapes in a fixed order. An "assistant" entry with usage wins, even
// when its counts are all zero; a line that fails any part of that test is read again as a flat
// usage record.
std::optional<CachedUsageEntry> read_usage_strict(std::string_view line) {
    auto doc = parse(line);
    if (!doc) return std::nullopt;
    if (auto entry = read_as<JournalEntry>(doc->root());
        entry && entry->type == "assistant" && entry->message && entry->message->usage) {
        return make_entry(std::move(entry->message->model), entry->message->usage->counts, entry->timestamp);
    }
    // Input or output must be above zero here: counts of 0, 0, 50, 0 hold only cache reads and
    // give nothing.
    if (auto record = read_as<UsageRecord>(doc->root()); record && (record->counts[0] || record->counts[1]))
        return make_entry(std::move(record->model), record->counts, record->timestamp);
    return std::nullopt;
}

// Needs a message but no usage. An empty model in the message comes back as an empty string, not
// as nullopt.
std::optional<std::string> read_assistant_model_strict(std::string_view line) {
    auto doc = parse(line);
    if (!doc) return std::nullopt;
    auto entry = read_as<JournalEntry>(doc->root());
    if (!entry || entry->type != "assistant" || !entry->message) return std::nullopt;
    return std::move(entry->message->model);
}

void for_each_trimmed_line(std::string_view content, const std::function<void(std::string_view)>& on_line) {
    while (!content.empty()) {
        auto nl = content.find('\n');
        auto raw = content.substr(0, nl);
        auto line = base::trim_unicode_whitespace(raw);  // also drops a CR before the LF
        // The cap is measured on the raw line, so surrounding whitespace and the CR count towards
        // it although `line` no longer has them.
        if (!line.empty() && raw.size() <= kMaxJournalLineBytes) on_line(line);
        if (nl == std::string_view::npos) break;
        content.remove_prefix(nl + 1);
    }
}

}  // namespace kessa::core::journal
