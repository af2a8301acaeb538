#pragma once
// The oversight library's side of CoreBridge: audit day files, the prompt scan, agent detection,
// usage and cost, plan limits and the confined shell's command. A program makes one and hands it
// to CoreBridge::create.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kessa/app/controller/oversight_services.hpp"
#include "kessa/app/oversight/tool_paths.hpp"
#include "kessa/base/proc.hpp"

namespace kessa::app::oversight {

struct AuditWriteOutcome;
class DirectoryReportFolder;
class FindingFolder;
struct PromptRecord;
struct PromptRecordScan;
struct TokenLimitsFetch;
class CredentialDialogs;

class Services final : public controller::OversightServices {
public:
    explicit Services(ToolPaths tools = {}) : tools_(std::move(tools)) {}
    static std::shared_ptr<Services> create(ToolPaths tools = {}) { return std::make_shared<Services>(std::move(tools)); }

    // The shell's consent and refresh dialogs, installed once at start-up on the main thread;
    // none (the default, and headless) shows nothing.
    void installCredentialDialogs(std::shared_ptr<CredentialDialogs> dialogs) { dialogs_ = std::move(dialogs); }

    void flushAuditLog(controller::CoreBridge& bridge, controller::AuditLog& log, bool syncToDisk) override;
    std::vector<controller::AuditEventInfoDTO> loadAuditEvents(const controller::CoreBridge& bridge,
                                                               base::Timestamp from, base::Timestamp to) override;
    void loadAuditEventsAsync(controller::CoreBridge& bridge, base::Timestamp from, base::Timestamp to,
                              std::function<void(std::vector<controller::AuditEventInfoDTO>)> completion) override;
    void purgeStaleAuditLogs(controller::CoreBridge& bridge) override;
    void auditReportedDirectory(controller::CoreBridge& bridge, const std::string& workspaceId,
                                const std::string& panelId, const std::string& directory) override;
    void scanSessionPromptsAsync(controller::CoreBridge& bridge, controller::AuditLog& log, SecurityAlert alert,
                                 std::function<void()> completion) override;
    std::string detectAgentForPids(const controller::CoreBridge& bridge, const std::vector<std::int32_t>& pids) override;
    std::vector<std::string> detectAgentForEachPid(const controller::CoreBridge& bridge,
                                                   const std::vector<std::int32_t>& pids) override;
    void refreshCostCacheAsync(controller::CoreBridge& bridge, controller::ProjectCosts& costs) override;
    controller::TokenLimitsDTO getTokenLimits(controller::CoreBridge& bridge, controller::PlanLimits& limits) override;
    void refreshTokenLimitsAsync(controller::CoreBridge& bridge, controller::PlanLimits& limits,
                                 std::function<void()> completion) override;
    void requestKeychainConsent(controller::CoreBridge& bridge, controller::PlanLimits& limits,
                                std::function<void(bool consented)> completion) override;
    void promptCredentialsRefresh(controller::CoreBridge& bridge, controller::PlanLimits& limits,
                                  std::function<void()> completion) override;
    SandboxCommandResult sandboxGetCommand(controller::CoreBridge& bridge, const std::string& workspaceId,
                                           const std::string& shell) override;
    std::shared_ptr<const controller::ProgramConfinement> programConfinement(const controller::CoreBridge& bridge) override;

    // The first table row matched by a process below `pid` in `children`, searched depth first.
    static std::optional<std::string> findAgentChildOf(std::int32_t pid, const base::proc::ChildrenByParent& children);

private:
    // Every event not yet on disk, oldest first, marked as in flight; none when there are none.
    // Copies: their lines are made where they are written, off the main loop for the timer's flush
    // (thousands of restored workspaces' events held the loop for tens of milliseconds).
    static std::optional<std::vector<controller::AuditEventInfoDTO>> takeAuditBatch(controller::AuditLog& log);
    static void finishAuditFlush(controller::AuditLog& log, const AuditWriteOutcome& outcome, bool atExit);
    // `scan` holds the record's findings and redacted text, worked out on the scan's worker;
    // `folder` counts the scan's repeated findings.
    static void logPromptRecord(controller::AuditLog& log, const SecurityAlert& alert, const PromptRecord& record,
                                const PromptRecordScan& scan, const std::string& workspaceId, FindingFolder& folder);
    // The main-loop half of the limits refresh.
    void applyTokenLimitsFetch(controller::PlanLimits& store, const TokenLimitsFetch& fetch);

    const ToolPaths tools_;
    bool unconsentedLogged_ = false;  // said once per spell without consent, not at every tick
    bool noCredentialsLogged_ = false;  // likewise for a spell without credentials anywhere
    bool consentDeclined_ = false;    // "Not Now" holds for the rest of the run: the window is not shown again
    // The subscription last logged as found: said again only when it changes, not at every fetch.
    std::optional<std::string> loggedSubscription_;
    std::shared_ptr<CredentialDialogs> dialogs_;
    std::shared_ptr<DirectoryReportFolder> directoryReports_;  // made at the first sensitive report
};

}  // namespace kessa::app::oversight
