#pragma once
// AuditLog: the core's in-memory, bounded audit trail. Every record carries the SHA-256 digest
// of the compact JSON text of the record before it, so the records form a hash chain.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kessa/base/json.hpp"
#include "kessa/base/time.hpp"
#include "kessa/base/uuid.hpp"

namespace kessa::core {

// Lowest to highest.
enum class AuditSeverity { Info, Warning, Alert, Critical };

std::string_view to_string(AuditSeverity severity);  // JSON text: "info", "warning", "alert", "critical"
std::string_view type_name(AuditSeverity severity);  // "Info", "Warning", "Alert", "Critical"

// The named kinds of audit event: type name and JSON text.
#define KESSA_AUDIT_EVENT_KINDS(X)                        \
    X(CommandExecuted, "command_executed")                \
    X(FileRead, "file_read")                              \
    X(FileWrite, "file_write")                            \
    X(FileDelete, "file_delete")                          \
    X(SecretAccess, "secret_access")                      \
    X(PrivateKeyAccess, "private_key_access")             \
    X(PiiDetected, "pii_detected")                        \
    X(NetworkAccess, "network_access")                    \
    X(ProcessSpawn, "process_spawn")                      \
    X(EnvVarAccess, "env_var_access")                     \
    X(BrowserNavigation, "browser_navigation")            \
    X(BrowserJsExecution, "browser_js_execution")         \
    X(RpcCall, "rpc_call")                                \
    X(SandboxToggle, "sandbox_toggle")                    \
    X(SandboxViolation, "sandbox_violation")              \
    X(SandboxPolicyChange, "sandbox_policy_change")       \
    X(AgentInvocation, "agent_invocation")                \
    X(UserPrompt, "user_prompt")                          \
    X(ClaudeAppChat, "claude_app_chat")                   \
    X(QueueTaskSubmitted, "queue_task_submitted")         \
    X(QueueTaskStarted, "queue_task_started")             \
    X(QueueTaskCompleted, "queue_task_completed")         \
    X(QueueTaskFailed, "queue_task_failed")               \
    X(QueueTaskCancelled, "queue_task_cancelled")         \
    X(QueueModelSelected, "queue_model_selected")

// One of the named kinds, or a custom kind that carries a text.
class AuditEventType {
public:
    enum class Kind {
#define KESSA_AUDIT_KIND(name, json) name,
        KESSA_AUDIT_EVENT_KINDS(KESSA_AUDIT_KIND)
#undef KESSA_AUDIT_KIND
        Custom,
    };

    AuditEventType(Kind kind) : kind_(kind) {}  // NOLINT: a named kind converts implicitly
    static AuditEventType custom(std::string text);

    Kind kind() const { return kind_; }
    const std::string& custom_text() const { return text_; }

    friend bool operator==(const AuditEventType&, const AuditEventType&) = default;

private:
    Kind kind_;
    std::string text_;
};

// JSON form: the snake_case text of a named kind, or {"custom": text}.
base::json::OrderedJson to_json(const AuditEventType& type);
// "CommandExecuted", ..., or for a custom kind Custom("text") with the text quoted and escaped.
std::string type_name(const AuditEventType& type);

struct AuditEvent {
    base::Uuid id;
    base::Timestamp timestamp;
    base::Uuid workspace_id;
    std::optional<base::Uuid> panel_id;
    AuditEventType event_type = AuditEventType::Kind::CommandExecuted;
    AuditSeverity severity = AuditSeverity::Info;
    std::string description;
    base::json::Json metadata;              // objects keep their keys sorted by byte order
    std::optional<std::string> agent_name;  // the JSON form leaves the key out when absent
    std::string prev_hash;                  // 64 lower-case hex digits, or empty for the first record

    friend bool operator==(const AuditEvent&, const AuditEvent&) = default;
};

// The record's JSON object, keys in declaration order, times in RFC 3339 with "Z". Written
// compact, it is what the next record's digest covers.
base::json::OrderedJson to_json(const AuditEvent& event);

class AuditLog {
public:
    static constexpr std::size_t kDefaultMaxEvents = 10'000;

    explicit AuditLog(std::size_t max_events = kDefaultMaxEvents) : max_events_(max_events) {}

    // Records a new event chained to the newest one, with a new id and the current time.
    void log_with_agent(base::Uuid workspace_id, std::optional<base::Uuid> panel_id, AuditEventType event_type,
                        AuditSeverity severity, std::string description, base::json::Json metadata,
                        std::optional<std::string> agent_name);
    // Appends a finished record; past the limit the oldest one falls out.
    void record(AuditEvent event);
    // The SHA-256 digest of the newest record's compact JSON as lower-case hex; empty when none.
    std::string prev_event_hash() const;
    // Every record of severity `min` or higher, oldest first; valid until the log changes.
    std::vector<const AuditEvent*> by_severity(AuditSeverity min) const;
    // All records, oldest first, as a pretty JSON array; "[]" when empty.
    std::string export_json() const;
    // Empties the log, leaving one critical record of the clearing, chained to the old newest one.
    void clear();

    const std::deque<AuditEvent>& events() const { return events_; }
    std::size_t max_events() const { return max_events_; }

private:
    std::deque<AuditEvent> events_;
    std::size_t max_events_;
};

}  // namespace kessa::core
