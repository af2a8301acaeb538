/*
 * Checks the audit log as a hash chain: each event stores the SHA-256 of the previous event's
 * compact JSON text, so the exact bytes of that text are part of the contract. The tests pin the
 * text for fixed events, then recompute the chain from the exported JSON with OpenSSL directly.
 * Others cover the event limit, clearing, filtering by severity and the names of event kinds. Any
 * change to field order, escaping or omitted fields shows up here as a different digest.
 */
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include "kessa/core/audit.hpp"

using namespace kessa;
using base::Uuid;
using base::json::Json;
using base::json::OrderedJson;
using core::AuditEvent;
using core::AuditEventType;
using core::AuditLog;
using core::AuditSeverity;
using Kind = AuditEventType::Kind;

namespace {

// Computed here with OpenSSL itself, independent of the library's hashing.
std::string sha256_hex(const std::string& text) {
    // Each byte becomes two lower-case digits, high half first: 0xAF gives index 10 and then 15,
    // so "af". The case matters because the result is compared as text.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Uses a fixed id and time so that the serialised event can be compared with a literal. The
// metadata keys go in as z, m, a to show that the output is sorted, in the nested object too.
AuditEvent fixed_event() {
    AuditEvent e;
    e.id = *Uuid::parse("0f8e2b6c-1d2a-4c3b-9e4f-5a6b7c8d9e0f");
    e.timestamp = *base::parse_rfc3339("2026-01-02T03:04:05.120Z");
    e.workspace_id = *Uuid::parse("11111111-2222-4333-8444-555555555555");
    e.event_type = AuditEventType::custom("q\"");
    e.severity = AuditSeverity::Alert;
    // Mixes a slash and a non-ASCII letter, which must be written as they are, with a control
    // character and a tab, which must be escaped.
    e.description = "a/\xC3\xA9\x01\t";
    e.metadata = Json::object();
    e.metadata["z"] = 1;
    e.metadata["m"] = Json{{"b", -2}, {"a", true}};
    e.metadata["a"] = nullptr;
    return e;
}

// Records an event with random ids, so callers can rely on its severity, description, metadata and
// agent name but not on its hash.
void log_info(AuditLog& log, AuditSeverity severity = AuditSeverity::Info) {
    log.log_with_agent(Uuid::random(), Uuid::random(), Kind::FileRead, severity, "read", Json{{"path", "/x"}},
                       "claude");
}

}  // namespace

TEST(AuditLog, CompactTextIsTheChainInput) {
    AuditEvent e = fixed_event();
    const std::string common =
        R"({"id":"0f8e2b6c-1d2a-4c3b-9e4f-5a6b7c8d9e0f","timestamp":"2026-01-02T03:04:05.120Z",)"
        R"("workspace_id":"11111111-2222-4333-8444-555555555555",)";
    // An absent panel is written as null, whereas an absent agent name leaves its key out
    // altogether. The two are treated differently, and both choices enter the hash.
    EXPECT_EQ(base::json::compact(core::to_json(e)),
              common + R"("panel_id":null,"event_type":{"custom":"q\""},"severity":"alert",)"
                       "\"description\":\"a/\xC3\xA9\\u0001\\t\","
                       R"("metadata":{"a":null,"m":{"a":true,"b":-2},"z":1},"prev_hash":""})");

    e.panel_id = e.id;
    e.event_type = Kind::PiiDetected;
    e.metadata = Json::object();
    // An agent name that is present but empty must still be written; only an absent one drops the
    // key.
    e.agent_name = "";
    e.prev_hash = std::string(64, 'a');
    EXPECT_EQ(base::json::compact(core::to_json(e)),
              common + R"("panel_id":"0f8e2b6c-1d2a-4c3b-9e4f-5a6b7c8d9e0f","event_type":"pii_detected",)"
                       "\"severity\":\"alert\",\"description\":\"a/\xC3\xA9\\u0001\\t\","
                       R"("metadata":{},"agent_name":"","prev_hash":")" + std::string(64, 'a') + R"("})");
}

TEST(AuditLog, ChainRecomputedFromTheExport) {
    AuditLog log;
    EXPECT_EQ(log.prev_event_hash(), "");
    log_info(log);
    Json reversed = Json::object();  // inserted out of order; the digest must not depend on it
    reversed["source"] = "bridge";
    reversed["entry_id"] = "e";
    // The largest 64-bit unsigned value. Passing it through a double would round it to
    // 18446744073709551616 and change the digest.
    reversed["count"] = 18446744073709551615ull;
    log.log_with_agent(Uuid{}, std::nullopt, AuditEventType::custom("X"), AuditSeverity::Critical, "line\nfeed",
                       reversed, std::nullopt);
    log_info(log, AuditSeverity::Warning);

    // The ordered JSON type keeps the keys as the export wrote them, so `dump()` of one element
    // gives back the compact text that was hashed. A type that sorts its keys would give other
    // bytes.
    const auto exported = OrderedJson::parse(log.export_json());
    ASSERT_EQ(exported.size(), 3u);
    EXPECT_EQ(exported[0]["prev_hash"], "");
    // Writing the bound as `i + 1 < size` keeps `exported[i + 1]` in range. Three events give two
    // links to check, 0 to 1 and 1 to 2.
    for (std::size_t i = 0; i + 1 < exported.size(); ++i)
        EXPECT_EQ(exported[i + 1]["prev_hash"], sha256_hex(exported[i].dump())) << i;
    // No later event holds the hash of the last one, so it can only be compared with what the log
    // itself reports.
    EXPECT_EQ(log.prev_event_hash(), sha256_hex(exported[2].dump()));
    EXPECT_EQ(exported[1]["metadata"].dump(), R"({"count":18446744073709551615,"entry_id":"e","source":"bridge"})");
    EXPECT_FALSE(exported[1].contains("agent_name"));
    EXPECT_EQ(exported[0]["agent_name"], "claude");
}

TEST(AuditLog, ExportIsPrettyWithoutFinalLineFeed) {
    AuditLog log;
    EXPECT_EQ(log.export_json(), "[]");
    AuditEvent e = fixed_event();
    e.metadata = Json{{"k", 1}};
    log.record(e);
    EXPECT_EQ(log.export_json(), R"([
  {
    "id": "0f8e2b6c-1d2a-4c3b-9e4f-5a6b7c8d9e0f",
    "timestamp": "2026-01-02T03:04:05.120Z",
    "workspace_id": "11111111-2222-4333-8444-555555555555",
    "panel_id": null,
    "event_type": {
      "custom": "q\""
    },
    "severity": "alert",
    "description": "a/)" "\xC3\xA9" R"(\u0001\t",
    "metadata": {
      "k": 1
    },
    "prev_hash": ""
  }
])");
}

TEST(AuditLog, NewEventsCarryFreshIdsAndTimes) {
    AuditLog log;
    const auto before = base::now_utc();
    log_info(log);
    log_info(log);
    // These references point into the log, so nothing may be recorded while they are in use.
    const auto& a = log.events()[0];
    const auto& b = log.events()[1];
    EXPECT_NE(a.id, b.id);
    EXPECT_GE(a.timestamp, before);
    EXPECT_GE(b.timestamp, a.timestamp);
    EXPECT_EQ(a.agent_name, "claude");
    EXPECT_EQ(a.event_type, AuditEventType(Kind::FileRead));
}

TEST(AuditLog, LimitDropsOneOldestPerRecord) {
    AuditLog log;
    ASSERT_EQ(log.max_events(), 10'000u);
    AuditEvent e = fixed_event();
    // Records "0" to "10000", one more than the limit. Dropping just the oldest leaves "1" at the
    // front and "10000" at the back.
    for (std::size_t i = 0; i < 10'001; ++i) {
        e.description = std::to_string(i);
        log.record(e);
    }
    ASSERT_EQ(log.events().size(), 10'000u);
    EXPECT_EQ(log.events().front().description, "1");
    EXPECT_EQ(log.events().back().description, "10000");
}

TEST(AuditLog, ClearLeavesOneChainedRecord) {
    // Clears a filled log and an empty one: even with nothing to remove, the clearing itself is
    // recorded, with a count of 0.
    for (std::size_t n : {5u, 0u}) {
        AuditLog log;
        for (std::size_t i = 0; i < n; ++i) log_info(log);
        // Must be worked out before `clear()`, which removes the event it is computed from. The
        // condition keeps `back()` from being called on an empty log.
        const std::string last_hash = n ? sha256_hex(base::json::compact(core::to_json(log.events().back()))) : "";
        log.clear();
        ASSERT_EQ(log.events().size(), 1u);
        const AuditEvent& c = log.events()[0];
        EXPECT_EQ(c.event_type, AuditEventType::custom("AuditCleared"));
        EXPECT_EQ(core::type_name(c.event_type), R"(Custom("AuditCleared"))");
        EXPECT_EQ(c.description, "Audit log cleared (" + std::to_string(n) + " events removed)");
        EXPECT_EQ(c.metadata.dump(), R"({"events_cleared":)" + std::to_string(n) + "}");
        EXPECT_EQ(c.severity, AuditSeverity::Critical);
        EXPECT_TRUE(c.workspace_id.is_nil());
        EXPECT_FALSE(c.panel_id || c.agent_name);
        // The clearing record links to the last event removed, so the chain goes on across a clear
        // instead of starting afresh.
        EXPECT_EQ(c.prev_hash, last_hash);
    }
}

TEST(AuditLog, BySeverityKeepsLogOrder) {
    AuditLog log;
    const AuditSeverity order[] = {AuditSeverity::Critical, AuditSeverity::Info, AuditSeverity::Alert,
                                   AuditSeverity::Warning, AuditSeverity::Critical};
    for (auto s : order) log_info(log, s);
    // The argument is a minimum: Warning also selects Alert and Critical. The indexes refer to the
    // order recorded above, so both Critical events keep their places at the two ends.
    const std::pair<AuditSeverity, std::vector<std::size_t>> cases[] = {
        {AuditSeverity::Info, {0, 1, 2, 3, 4}},
        {AuditSeverity::Warning, {0, 2, 3, 4}},
        {AuditSeverity::Alert, {0, 2, 4}},
        {AuditSeverity::Critical, {0, 4}},
    };
    for (const auto& [min, indexes] : cases) {
        // Compares addresses, which proves that the filter returns pointers to the log's own
        // events and not to copies. They are taken after the last record, since recording more
        // could move or drop events.
        std::vector<const AuditEvent*> expected;
        for (auto i : indexes) expected.push_back(&log.events()[i]);
        EXPECT_EQ(log.by_severity(min), expected) << core::type_name(min);
    }
    EXPECT_TRUE(AuditLog().by_severity(AuditSeverity::Info).empty());
}

TEST(AuditLog, KindAndSeverityTexts) {
    const std::tuple<AuditEventType, std::string, std::string> kinds[] = {
        {Kind::CommandExecuted, "CommandExecuted", R"("command_executed")"},
        {Kind::BrowserJsExecution, "BrowserJsExecution", R"("browser_js_execution")"},
        {Kind::QueueModelSelected, "QueueModelSelected", R"("queue_model_selected")"},
        {AuditEventType::custom("a\"b\\c\n\x01\x7f\xC2\x85\xC3\xA9"), R"(Custom("a\"b\\c\n\u{1}\u{7f}\u{85})" "\xC3\xA9\")",
         R"({"custom":"a\"b\\c\n\u0001)" "\x7f\xC2\x85\xC3\xA9\"}"},
    };
    for (const auto& [type, name, json] : kinds) {
        EXPECT_EQ(core::type_name(type), name);
        EXPECT_EQ(base::json::compact(core::to_json(type)), json);
    }
    EXPECT_EQ(core::to_string(AuditSeverity::Warning), "warning");
    EXPECT_EQ(core::type_name(AuditSeverity::Critical), "Critical");
}
