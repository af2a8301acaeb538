/*
 * Holds a bounded list of audit events in memory, each carrying the SHA-256 of the event before
 * it. New events are filled in, linked to the current last one and appended, and the oldest is
 * dropped once the limit is passed. The same JSON form serves the hash and the export, so a change
 * to its keys, their order or their formatting changes the hashes too.
 */
#include "kessa/core/audit.hpp"

#include <array>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "kessa/base/utf8.hpp"

namespace kessa::core {
using base::json::Json;
using base::json::OrderedJson;

namespace {

// Both tables are indexed by the numeric severity. That number also ranks severities in
// by_severity, so the enumerators must stay in rising order.
constexpr std::string_view kSeverityJson[] = {"info", "warning", "alert", "critical"};
constexpr std::string_view kSeverityNames[] = {"Info", "Warning", "Alert", "Critical"};

struct KindNames {
    std::string_view type_name;
    std::string_view json;
};
// The rows come from the same macro list that names the kinds, and a row is found by the kind's
// number.
constexpr KindNames kKindNames[] = {
#define KESSA_AUDIT_KIND(name, json) {#name, json},
    KESSA_AUDIT_EVENT_KINDS(KESSA_AUDIT_KIND)
#undef KESSA_AUDIT_KIND
};
// Custom has no row, so it must be numbered directly after the listed kinds: with rows 0 to 2 it
// would have to be 3. Code that indexes the table must handle Custom first.
static_assert(std::size(kKindNames) == static_cast<std::size_t>(AuditEventType::Kind::Custom));

std::string sha256_hex(std::string_view data) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    // SHA-256 of a memory buffer cannot fail short of an allocation failure inside OpenSSL.
    EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr);
    std::string hex;
    // Two digits per byte keep leading zeros, so byte 10 gives "0a" and the 32-byte digest always
    // gives 64 characters.
    for (unsigned int i = 0; i < size; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

}  // namespace

std::string_view to_string(AuditSeverity severity) { return kSeverityJson[static_cast<int>(severity)]; }
std::string_view type_name(AuditSeverity severity) { return kSeverityNames[static_cast<int>(severity)]; }

AuditEventType AuditEventType::custom(std::string text) {
    AuditEventType t(Kind::Custom);
    t.text_ = std::move(text);
    return t;
}

OrderedJson to_json(const AuditEventType& type) {
    if (type.kind() == AuditEventType::Kind::Custom) return OrderedJson{{"custom", type.custom_text()}};
    return kKindNames[static_cast<int>(type.kind())].json;
}

std::string type_name(const AuditEventType& type) {
    if (type.kind() == AuditEventType::Kind::Custom) return "Custom(" + base::escaped_quote(type.custom_text()) + ")";
    return std::string(kKindNames[static_cast<int>(type.kind())].type_name);
}

// An absent panel is written as null, while an absent agent name leaves its key out altogether.
OrderedJson to_json(const AuditEvent& e) {
    OrderedJson o;
    o["id"] = e.id.to_string();
    o["timestamp"] = base::format_rfc3339(e.timestamp, base::UtcSuffix::Z);
    o["workspace_id"] = e.workspace_id.to_string();
    o["panel_id"] = e.panel_id ? OrderedJson(e.panel_id->to_string()) : OrderedJson(nullptr);
    o["event_type"] = to_json(e.event_type);
    o["severity"] = to_string(e.severity);
    o["description"] = e.description;
    // Converted from the sorted form, so its objects keep their keys in byte order.
    o["metadata"] = OrderedJson(e.metadata);
    if (e.agent_name) o["agent_name"] = *e.agent_name;
    o["prev_hash"] = e.prev_hash;
    return o;
}

void AuditLog::log_with_agent(base::Uuid workspace_id, std::optional<base::Uuid> panel_id, AuditEventType event_type,
                              AuditSeverity severity, std::string description, Json metadata,
                              std::optional<std::string> agent_name) {
    AuditEvent e;
    // Must be read before record() appends this event, since it hashes whatever is last in
    // events_.
    e.prev_hash = prev_event_hash();
    e.id = base::Uuid::random();
    e.timestamp = base::now_utc();
    e.workspace_id = workspace_id;
    e.panel_id = panel_id;
    e.event_type = std::move(event_type);
    e.severity = severity;
    e.description = std::move(description);
    e.metadata = std::move(metadata);
    e.agent_name = std::move(agent_name);
    record(std::move(e));
}

void AuditLog::record(AuditEvent event) {
    events_.push_back(std::move(event));
    // One event is added per call, so dropping one is enough to hold the limit. The oldest event
    // kept then has a prev_hash for an event that is gone.
    if (events_.size() > max_events_) events_.pop_front();
}

std::string AuditLog::prev_event_hash() const {
    // The first event of an empty log therefore has an empty prev_hash.
    if (events_.empty()) return {};
    return sha256_hex(base::json::compact(to_json(events_.back())));
}

// The pointers lead into events_, oldest first. Later logging may drop the oldest event and
// clear() removes more, so they must not be kept across either.
std::vector<const AuditEvent*> AuditLog::by_severity(AuditSeverity min) const {
    std::vector<const AuditEvent*> out;
    for (const AuditEvent& e : events_)
        if (e.severity >= min) out.push_back(&e);
    return out;
}

std::string AuditLog::export_json() const {
    OrderedJson all = OrderedJson::array();
    for (const AuditEvent& e : events_) all.push_back(to_json(e));
    return base::json::pretty(all);
}

// Logs the clearing before erasing, so the marker's prev_hash still covers the last event removed.
// With 5 events and room for more, the marker becomes the sixth, reports 5 and is the only one
// left.
void AuditLog::clear() {
    const std::size_t removed = events_.size();
    Json metadata = Json::object();
    metadata["events_cleared"] = removed;
    log_with_agent(base::Uuid{}, std::nullopt, AuditEventType::custom("AuditCleared"), AuditSeverity::Critical,
                   fmt::format("Audit log cleared ({} events removed)", removed), std::move(metadata), std::nullopt);
    // With a limit of zero, record() has already dropped the marker, and end() - 1 would not be
    // valid on an empty list.
    if (!events_.empty()) events_.erase(events_.begin(), events_.end() - 1);
}

}  // namespace kessa::core
