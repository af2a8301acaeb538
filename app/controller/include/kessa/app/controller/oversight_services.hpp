#pragma once
// What CoreBridge asks of the oversight library: audit day files, the transcript prompt scan,
// agent detection, usage and cost, plan limits with the keyring consent, and the confined shell's
// launch command. The program hands an implementation to CoreBridge::create; the controller alone
// links without one. Each function is called on the main thread with the bridge it serves and the
// store it works on; of the rest it uses the bridge's operations and reads its stores.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kessa/app/controller/program_confinement.hpp"
#include "kessa/app/controller/records.hpp"
#include "kessa/base/result.hpp"
#include "kessa/base/time.hpp"
#include "kessa/core/sandbox_launcher.hpp"

namespace kessa::app::controller {

class AuditLog;
class CoreBridge;
class PlanLimits;
class ProjectCosts;

class OversightServices {
public:
    using SandboxCommandResult = base::Result<std::optional<core::SandboxLaunchCommand>, core::SandboxUnavailable>;

    virtual ~OversightServices() = default;

    using SecurityAlert =
        std::function<void(AuditSeverityDTO severity, const std::string& title, const std::string& message)>;

    virtual void flushAuditLog(CoreBridge& bridge, AuditLog& log, bool syncToDisk) = 0;
    virtual std::vector<AuditEventInfoDTO> loadAuditEvents(const CoreBridge& bridge, base::Timestamp from,
                                                           base::Timestamp to) = 0;
    virtual void loadAuditEventsAsync(CoreBridge& bridge, base::Timestamp from, base::Timestamp to,
                                      std::function<void(std::vector<AuditEventInfoDTO>)> completion) = 0;
    virtual void purgeStaleAuditLogs(CoreBridge& bridge) = 0;
    // Records the sensitive places in a directory a terminal reported.
    virtual void auditReportedDirectory(CoreBridge& bridge, const std::string& workspaceId,
                                        const std::string& panelId, const std::string& directory) = 0;
    // Logs each new transcript record in `log`; `alert` tells the user of a finding that needs it.
    virtual void scanSessionPromptsAsync(CoreBridge& bridge, AuditLog& log, SecurityAlert alert,
                                         std::function<void()> completion) = 0;
    virtual std::string detectAgentForPids(const CoreBridge& bridge, const std::vector<std::int32_t>& pids) = 0;
    // The agent below each shell, in the order of `pids` ("active:<name>" or "idle" as above);
    // an implementation reads the process tree once for them all.
    virtual std::vector<std::string> detectAgentForEachPid(const CoreBridge& bridge, const std::vector<std::int32_t>& pids) {
        std::vector<std::string> results;
        for (std::int32_t pid : pids) results.push_back(detectAgentForPids(bridge, {pid}));
        return results;
    }
    virtual void refreshCostCacheAsync(CoreBridge& bridge, ProjectCosts& costs) = 0;
    virtual TokenLimitsDTO getTokenLimits(CoreBridge& bridge, PlanLimits& limits) = 0;
    virtual void refreshTokenLimitsAsync(CoreBridge& bridge, PlanLimits& limits, std::function<void()> completion) = 0;
    virtual void requestKeychainConsent(CoreBridge& bridge, PlanLimits& limits,
                                        std::function<void(bool consented)> completion) = 0;
    virtual void promptCredentialsRefresh(CoreBridge& bridge, PlanLimits& limits, std::function<void()> completion) = 0;
    virtual SandboxCommandResult sandboxGetCommand(CoreBridge& bridge, const std::string& workspaceId,
                                                   const std::string& shell) = 0;
    // The policies in force now, for the programs the application runs on agents' folders (its
    // git); none: they run as they are.
    virtual std::shared_ptr<const ProgramConfinement> programConfinement(const CoreBridge&) { return nullptr; }
};

}  // namespace kessa::app::controller
