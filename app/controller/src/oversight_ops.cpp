// CoreBridge's oversight operations: each hands over to the oversight library's services, or
// answers empty when the program gave none. What needs no service stays here.
#include <ctime>

#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/directory_report.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/core/agent.hpp"

namespace kessa::app::controller {

namespace {
constexpr std::string_view kActive = "active:";
}  // namespace

void CoreBridge::flushAuditLog(bool syncToDisk) {
    requireMainThread(__func__);
    if (services_) services_->flushAuditLog(*this, auditLog_, syncToDisk);
}

std::vector<AuditEventInfoDTO> CoreBridge::loadAuditEvents(base::Timestamp from, base::Timestamp to) const {
    requireMainThread(__func__);
    return services_ ? services_->loadAuditEvents(*this, from, to) : std::vector<AuditEventInfoDTO>{};
}

void CoreBridge::loadAuditEventsAsync(base::Timestamp from, base::Timestamp to,
                                      std::function<void(std::vector<AuditEventInfoDTO>)> completion) {
    requireMainThread(__func__);
    if (services_) services_->loadAuditEventsAsync(*this, from, to, std::move(completion));
    else if (completion) completion({});
}

void CoreBridge::purgeStaleAuditLogs() {
    requireMainThread(__func__);
    if (services_) services_->purgeStaleAuditLogs(*this);
}

void CoreBridge::scanSessionPromptsAsync(std::function<void()> completion) {
    requireMainThread(__func__);
    // The handler as set when a finding arrives; called only while this controller lives.
    auto alert = [this](AuditSeverityDTO severity, const std::string& title, const std::string& message) {
        if (onSecurityAlert_) onSecurityAlert_(severity, title, message);
    };
    if (services_) services_->scanSessionPromptsAsync(*this, auditLog_, alert, std::move(completion));
    else if (completion) completion();
}

std::string CoreBridge::detectAgentForPids(const std::vector<std::int32_t>& pids) const {
    requireMainThread(__func__);
    return services_ ? services_->detectAgentForPids(*this, pids) : "idle";
}

void CoreBridge::refreshCostCacheAsync() {
    requireMainThread(__func__);
    if (services_) services_->refreshCostCacheAsync(*this, costs_);
}

TokenLimitsDTO CoreBridge::getTokenLimits() {
    requireMainThread(__func__);
    return services_ ? services_->getTokenLimits(*this, planLimits_) : TokenLimitsDTO{};
}

void CoreBridge::refreshTokenLimitsAsync(std::function<void()> completion) {
    requireMainThread(__func__);
    if (services_) services_->refreshTokenLimitsAsync(*this, planLimits_, std::move(completion));
    else if (completion) completion();
}

void CoreBridge::requestKeychainConsent(std::function<void(bool consented)> completion) {
    requireMainThread(__func__);
    // Without the services nothing can read the credentials, so nothing consents.
    if (services_) services_->requestKeychainConsent(*this, planLimits_, std::move(completion));
    else if (completion) completion(false);
}

void CoreBridge::promptCredentialsRefresh(std::function<void()> completion) {
    requireMainThread(__func__);
    if (services_) services_->promptCredentialsRefresh(*this, planLimits_, std::move(completion));
    else if (completion) completion();
}

CoreBridge::SandboxCommandResult CoreBridge::sandboxGetCommand(const std::string& workspaceId,
                                                               const std::string& shell) {
    requireMainThread(__func__);
    if (services_) return services_->sandboxGetCommand(*this, workspaceId, shell);
    // Without the launcher's service a sandboxed shell cannot be confined, so none starts.
    if (sandboxPolicies_.isSandboxed(workspaceId)) return base::Err(core::SandboxUnavailable{});
    return std::optional<core::SandboxLaunchCommand>();
}

void CoreBridge::panelDirectoryReported(const std::string& workspaceId, const std::string& panelId,
                                        const std::string& uri) {
    requireMainThread(__func__);
    const auto local = localDirectoryReport(uri);
    if (!local) return;
    updatePanelCwd(workspaceId, panelId, *local);
    // The scan reads the decoded text: an escaped name ("%2Essh") must not hide a sensitive place.
    // The trailing "/" stays, as folder patterns end with one.
    if (services_) services_->auditReportedDirectory(*this, workspaceId, panelId, percentDecoded(*local).value_or(*local));
}


void CoreBridge::updatePanelAgent(const std::string& panelId, std::int32_t shellPid) {
    updatePanelAgents({{panelId, shellPid}});
}

void CoreBridge::updatePanelAgents(const std::vector<std::pair<std::string, std::int32_t>>& shells) {
    requireMainThread(__func__);
    if (shells.empty()) return;
    std::vector<std::int32_t> pids;
    for (const auto& [panelId, pid] : shells) pids.push_back(pid);
    const std::vector<std::string> results =
        services_ ? services_->detectAgentForEachPid(*this, pids) : std::vector<std::string>(pids.size(), "idle");
    std::vector<std::pair<std::string, std::optional<std::string>>> agents;
    for (std::size_t i = 0; i < shells.size() && i < results.size(); ++i) {
        std::optional<std::string> agent;
        // The name after the last ':' (table names hold none).
        if (results[i].starts_with(kActive)) agent = results[i].substr(results[i].rfind(':') + 1);
        agents.emplace_back(shells[i].first, std::move(agent));
    }
    // The window's metadata refresh that runs this reloads the sidebar itself.
    workspaces_.setPanelAgents(agents);
}


void CoreBridge::clearAuditLog() {
    requireMainThread(__func__);
    auditLog_.clear();
}

core::LauncherSearch CoreBridge::sandboxLauncherSearch() const {
    requireMainThread("sandboxLauncherSearch");
    return sandboxLauncherSearch_ ? *sandboxLauncherSearch_ : core::LauncherSearch::current();
}

void CoreBridge::setSandboxLauncherSearch(core::LauncherSearch where) {
    requireMainThread("setSandboxLauncherSearch");
    sandboxLauncherSearch_ = std::make_shared<const core::LauncherSearch>(std::move(where));
}

std::span<const core::AgentName> CoreBridge::agentNames() { return core::agent_names(); }

std::string CoreBridge::auditLogDirectory() { return (base::paths::app_support_dir() / "kessa" / "audit").string(); }

std::string CoreBridge::auditFilePath(base::Timestamp date) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(date));
    std::tm tm{};
    ::localtime_r(&secs, &tm);
    char name[32];
    std::strftime(name, sizeof name, "audit-%Y-%m-%d.jsonl", &tm);
    return (std::filesystem::path(auditLogDirectory()) / name).string();
}

}  // namespace kessa::app::controller
