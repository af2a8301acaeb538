// The transcript prompt scan and the events it records.
#include <mutex>

#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/stamps.hpp"
#include "kessa/app/oversight/audit_scanner.hpp"
#include "kessa/app/oversight/prompt_scanner.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/base/graphemes.hpp"
#include "kessa/base/join.hpp"

#include "finding_folder.hpp"

namespace kessa::app::oversight {

// The transcript cursors outlive each scan; the lock keeps a second scan, should a caller start
// one while another runs, from reading with the same cursors at once.
struct PromptScanState {
    std::mutex lock;
    PromptScanner::Cursors cursors;
};

namespace {

using namespace controller;
using Json = base::json::OrderedJson;

struct SensitiveToolPath {
    std::string_view fragment;
    bool privateKey;
};
constexpr SensitiveToolPath kSensitiveToolPaths[] = {
    {".ssh/", true},       {".gnupg/", false}, {".aws/", false}, {".env", false},  {"credentials", false},
    {"secrets", false},    {".key", true},     {".pem", true},   {".p12", true},   {".pfx", true},
    {".netrc", false},     {".pgpass", false}};

struct ToolType {
    std::string_view prefix, type;
    AuditSeverityDTO severity;
    bool hasPath;
};
constexpr ToolType kToolTypes[] = {{"Bash:", "CommandExecuted", AuditSeverityDTO::warning, false},
                                   {"Write:", "FileWrite", AuditSeverityDTO::warning, true},
                                   {"Edit:", "FileWrite", AuditSeverityDTO::warning, true},
                                   {"Read:", "FileRead", AuditSeverityDTO::info, true}};

using Scanned = std::vector<std::pair<PromptRecord, PromptRecordScan>>;
using Batch = std::vector<std::pair<std::string, Scanned>>;

}  // namespace

void Services::scanSessionPromptsAsync(std::function<void()> completion) {
    mainThread_.require(__func__);
    if (!promptScanState_) promptScanState_ = std::make_shared<PromptScanState>();
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& w : bridge_->workspaces().list()) pairs.emplace_back(w.id, w.cwd);
    runInBackground(
        shared_from_this(),
        [pairs = std::move(pairs), state = promptScanState_, launch = bridge_->appLaunchDate()] {
            std::lock_guard hold(state->lock);
            Batch batch;
            std::vector<std::string> visited;
            for (const auto& [id, cwd] : pairs) {
                auto records = PromptScanner::scanPrompts(cwd, state->cursors, launch, &visited);
                if (records.empty()) continue;
                // Detection and redaction run here: a long prompt costs the worker, not the loop.
                Scanned scanned;
                for (auto& record : records) {
                    auto scan = PromptScanner::scanRecord(record);
                    scanned.emplace_back(std::move(record), std::move(scan));
                }
                batch.emplace_back(id, std::move(scanned));
            }
            // Cursors of transcripts that are gone or no longer belong to a workspace.
            std::sort(visited.begin(), visited.end());
            std::erase_if(state->cursors, [&](const auto& c) {
                return !std::binary_search(visited.begin(), visited.end(), c.first);
            });
            return batch;
        },
        [completion = std::move(completion)](Services& self, Batch batch) {
            const std::string launchText = timestampText(self.bridge_->appLaunchDate());
            FindingFolder folder;
            for (const auto& [workspaceId, records] : batch) {
                for (const auto& [record, scan] : records) {
                    if (record.timestamp.empty() || record.timestamp < launchText || record.uuid.empty()) continue;
                    if (!self.firstSightingOfPrompt(record.uuid)) continue;
                    self.logPromptRecord(record, scan, workspaceId, folder);
                }
            }
            for (auto& event : folder.takeFolded()) self.bridge_->appendAuditEvent(std::move(event));
            if (completion) completion();
        });
}

bool Services::firstSightingOfPrompt(const std::string& uuid) {
    if (!seenPromptIds_.insert(uuid).second) return false;
    seenPromptOrder_.push_back(uuid);
    while (seenPromptOrder_.size() > kMaxSeenPromptIds) {
        seenPromptIds_.erase(seenPromptOrder_.front());
        seenPromptOrder_.pop_front();
    }
    return true;
}

void Services::logPromptRecord(const PromptRecord& record, const PromptRecordScan& scan, const std::string& workspaceId,
                               FindingFolder& folder) {
    // The handler as set when a finding arrives.
    auto alert = [this](AuditSeverityDTO severity, const std::string& title, const std::string& message) {
        if (onSecurityAlert_) onSecurityAlert_(severity, title, message);
    };
    auto makeEvent = [&](std::string type, AuditSeverityDTO severity, std::string description, const Json& metadata) {
        auto event = makeAuditEvent(std::move(type), severity, workspaceId, std::nullopt, std::move(description), metadata);
        event.timestamp = record.timestamp;
        return event;
    };
    auto recordEvent = [&](std::string type, AuditSeverityDTO severity, std::string description, const Json& metadata) {
        bridge_->appendAuditEvent(makeEvent(std::move(type), severity, std::move(description), metadata));
    };
    // Findings may repeat by the thousand in one scan: past the fold's limit they are counted, and
    // raise no alert of their own. False when the finding was folded.
    auto recordFinding = [&](std::string type, AuditSeverityDTO severity, std::string description, const Json& metadata) {
        auto event = makeEvent(std::move(type), severity, std::move(description), metadata);
        if (!folder.listSingly(event)) return false;
        bridge_->appendAuditEvent(std::move(event));
        return true;
    };

    if (record.role == "user") {
        if (!scan.piiFindings.empty()) {
            const std::string text = base::join(scan.piiFindings, ", ");
            if (recordFinding("PiiLeaked", AuditSeverityDTO::alert, "PII sent to model: " + text,
                            {{"findings", text}, {"direction", "to_model"}, {"uuid", record.uuid}}))
                alert(AuditSeverityDTO::alert, "PII Sent to AI Model",
                      "Personally identifiable information was detected in a prompt sent to Claude:\n\n" + text +
                          "\n\nThis data may be stored in conversation logs.");
        }
        const std::string& redacted = scan.redacted;
        recordEvent("UserPrompt", AuditSeverityDTO::info,
                     "Claude prompt: " + std::string(base::first_graphemes(redacted, 100)),
                     {{"prompt", redacted}, {"session_id", record.sessionId}, {"uuid", record.uuid}});
    } else if (record.role == "tool_use") {
        ToolType tool{"", "ToolUse", AuditSeverityDTO::info, false};
        for (const auto& row : kToolTypes)
            if (record.text.starts_with(row.prefix)) {
                tool = row;
                break;
            }
        recordEvent(std::string(tool.type), tool.severity, record.text,
                     {{"session_id", record.sessionId}, {"uuid", record.uuid}, {"tool_type", tool.type}});
        const std::string prefix = std::string(tool.prefix) + " ";
        if (!tool.hasPath || !record.text.starts_with(prefix)) return;
        const std::string path = record.text.substr(prefix.size());
        for (const auto& row : kSensitiveToolPaths) {
            if (path.find(row.fragment) == std::string::npos) continue;
            const auto severity = row.privateKey ? AuditSeverityDTO::critical : AuditSeverityDTO::alert;
            if (recordFinding(row.privateKey ? "PrivateKeyAccess" : "SecretAccess", severity,
                            "Sensitive file accessed by tool: " + path,
                            {{"path", path}, {"tool", tool.type}, {"uuid", record.uuid}}))
                alert(severity, "Sensitive File Access",
                      "Claude Code accessed a sensitive file:\n\n" + path + "\n\nReview the audit log for details.");
            break;
        }
    } else if (record.role == "response") {
        if (!scan.piiFindings.empty()) {
            const std::string text = base::join(scan.piiFindings, ", ");
            recordFinding("PiiInResponse", AuditSeverityDTO::alert, "PII in model response: " + text,
                          {{"findings", text}, {"direction", "from_model"}, {"uuid", record.uuid}});
        }
        const std::string& redacted = scan.redacted;
        recordEvent("AssistantResponse", AuditSeverityDTO::info,
                     "Claude: " + std::string(base::first_graphemes(redacted, 150)),
                     {{"response", redacted}, {"session_id", record.sessionId}, {"uuid", record.uuid}});
    }
}

}  // namespace kessa::app::oversight
