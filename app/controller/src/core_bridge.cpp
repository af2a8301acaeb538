// Construction, destruction, what the controller was given or fixed at its start, and the audit
// log's append.
#include "kessa/app/controller/core_bridge.hpp"

#include <glibmm/init.h>

#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/ffi/errors.hpp"
#include "kessa/app/ffi/kessa_bridge.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/base/version.hpp"

namespace kessa::app::controller {

namespace {

std::unique_ptr<ffi::KessaBridgeProtocol> buildRealFacade(const std::optional<std::string>& configPath) {
    return std::make_unique<ffi::KessaBridge>(configPath);
}

}  // namespace

std::shared_ptr<CoreBridge> createCoreBridge(const std::optional<std::string>& configPath, CoreBridgeParts parts) {
    Glib::init();
    return std::shared_ptr<CoreBridge>(new CoreBridge(configPath, std::move(parts)));
}

CoreBridge::CoreBridge(const std::optional<std::string>& configPath, CoreBridgeParts parts)
    : appLaunchDate_(base::now_utc()), gitRunner_(parts.git.value_or(GitRunner{})) {
    try {
        coreLibrary_ = parts.facade ? parts.facade(configPath) : buildRealFacade(configPath);
    } catch (const ffi::BridgeError&) {
        // The facade serves only the sandbox launch command, which has its own fallback; the
        // application runs on without it and says nothing.
    } catch (const ffi::ForeignInternalError&) {
    } catch (const ffi::ContractViolation&) {
    }
    recordEvent("AppLaunched", AuditSeverityDTO::info, "", std::nullopt, "kessa launched",
                {{"version", std::string(base::kVersion)}});
    // The costs store holds the scope the configuration chooses: a view reads a workspace's cost
    // there alone. Connected before any view, so the views find it set when they hear of the key.
    configuration_.signalChanged().connect([this](const Configuration::Keys& keys) {
        if (keys.contains("cost-display-scope")) costs_.setScope(costScopeNamed(configuration_.text("cost-display-scope")));
    });
}

CoreBridge::~CoreBridge() { requireMainThread(__func__); }

ffi::KessaBridgeProtocol* CoreBridge::coreLibrary() const {
    requireMainThread(__func__);
    return coreLibrary_.get();
}

base::Timestamp CoreBridge::appLaunchDate() const { return appLaunchDate_; }  // fixed at construction

const std::string& CoreBridge::ipcSocketPath() {
    requireMainThread(__func__);
    if (!ipcSocketPath_) ipcSocketPath_ = base::paths::default_socket_path().string();
    return *ipcSocketPath_;
}

void CoreBridge::appendAuditEvent(AuditEventInfoDTO event) {
    requireMainThread(__func__);
    auditLog_.append(std::move(event));
}

void CoreBridge::recordEvent(std::string eventType, AuditSeverityDTO severity, std::string workspaceId,
                             std::optional<std::string> panelId, std::string description,
                             const base::json::OrderedJson& metadata) {
    appendAuditEvent(makeAuditEvent(std::move(eventType), severity, std::move(workspaceId), std::move(panelId),
                                    std::move(description), metadata));
}

}  // namespace kessa::app::controller
