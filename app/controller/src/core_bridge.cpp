// Construction, destruction and the audit log's append rule.
#include "kessa/app/controller/core_bridge.hpp"

#include <algorithm>

#include <glibmm/init.h>

#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/ffi/errors.hpp"
#include "kessa/app/ffi/kessa_bridge.hpp"
#include "kessa/base/version.hpp"

namespace kessa::app::controller {

namespace {

constexpr std::size_t kMaxAuditEvents = 10'000;
// Events that left the in-memory list before they reached disk wait for the next flush; this
// many at most, should the disk refuse them for long.
constexpr std::size_t kMaxUnwrittenAuditEvents = 100'000;

std::unique_ptr<ffi::KessaBridgeProtocol> buildRealFacade(const std::optional<std::string>& configPath) {
    return std::make_unique<ffi::KessaBridge>(configPath);
}

}  // namespace

std::shared_ptr<CoreBridge> CoreBridge::create(const std::optional<std::string>& configPath,
                                               std::shared_ptr<OversightServices> services) {
    return create(configPath, buildRealFacade, std::move(services));
}

std::shared_ptr<CoreBridge> CoreBridge::create(const std::optional<std::string>& configPath,
                                               FacadeFactory makeFacade, std::shared_ptr<OversightServices> services) {
    Glib::init();
    return std::shared_ptr<CoreBridge>(new CoreBridge(configPath, makeFacade, std::move(services)));
}

CoreBridge::CoreBridge(const std::optional<std::string>& configPath, const FacadeFactory& makeFacade,
                       std::shared_ptr<OversightServices> services)
    : services_(std::move(services)), appLaunchDate_(base::now_utc()) {
    forwardSignalsToDelegate();
    try {
        coreLibrary_ = makeFacade(configPath);
    } catch (const ffi::BridgeError&) {
        // The facade serves only the sandbox launch command, which has its own fallback; the
        // application runs on without it and says nothing.
    } catch (const ffi::ForeignInternalError&) {
    } catch (const ffi::ContractViolation&) {
    }
    recordEvent("AppLaunched", AuditSeverityDTO::info, "", std::nullopt, "kessa launched",
                {{"version", std::string(base::kVersion)}});
}

CoreBridge::~CoreBridge() { requireMainThread(__func__); }

void CoreBridge::appendAuditEvent(AuditEventInfoDTO event) {
    requireMainThread(__func__);
    auditEvents_.push_back(std::move(event));
    if (auditEvents_.size() > kMaxAuditEvents) dropOldestAuditEvents(auditEvents_.size() - kMaxAuditEvents);
    signals_.auditChanged.emit();
}

void CoreBridge::dropOldestAuditEvents(std::size_t count) {
    // The flushed count covers the events at the front; those dropped no longer count. An event
    // not yet on disk leaves the list but not the log: it is kept for the next flush.
    const auto written = std::min<std::size_t>(count, static_cast<std::size_t>(auditFlushedCount_));
    for (std::size_t i = written; i < count; ++i) auditUnwritten_.push_back(std::move(auditEvents_[i]));
    if (auditFlushInFlight_) {
        // The batch in flight holds the oldest unwritten events: those moved stay in it.
        const auto moved = std::min<std::int64_t>(static_cast<std::int64_t>(count - written), auditFlushInFlight_->events);
        auditFlushInFlight_->events -= moved;
        auditFlushInFlight_->unwritten += static_cast<std::size_t>(moved);
    }
    auditEvents_.erase(auditEvents_.begin(), auditEvents_.begin() + static_cast<std::ptrdiff_t>(count));
    auditFlushedCount_ -= static_cast<std::int64_t>(written);
    const std::size_t inFlight = auditFlushInFlight_ ? auditFlushInFlight_->unwritten : 0;
    while (auditUnwritten_.size() > kMaxUnwrittenAuditEvents && auditUnwritten_.size() > inFlight) {
        auditUnwritten_.erase(auditUnwritten_.begin() + static_cast<std::ptrdiff_t>(inFlight));
        ++auditEventsLost_;
    }
}

void CoreBridge::recordEvent(std::string eventType, AuditSeverityDTO severity, std::string workspaceId,
                             std::optional<std::string> panelId, std::string description,
                             const base::json::OrderedJson& metadata) {
    appendAuditEvent(makeAuditEvent(std::move(eventType), severity, std::move(workspaceId), std::move(panelId),
                                    std::move(description), metadata));
}

}  // namespace kessa::app::controller
