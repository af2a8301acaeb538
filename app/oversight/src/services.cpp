// The oversight services' construction: the plan-limits store and the intake of the controller's
// audit events, copied as they are announced so that none leaves its log unwritten.
#include "kessa/app/oversight/services.hpp"

#include <algorithm>

#include "audit_backlog.hpp"
#include "finding_folder.hpp"
#include "kessa/app/controller/audit_log.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/audit_writer.hpp"
#include "kessa/app/oversight/confined_launch.hpp"
#include "kessa/app/oversight/credential_dialogs.hpp"

namespace kessa::app::oversight {

std::shared_ptr<Services> Services::create(std::shared_ptr<controller::CoreBridge> bridge, Parts parts) {
    return std::shared_ptr<Services>(new Services(std::move(bridge), std::move(parts)));
}

Services::Services(std::shared_ptr<controller::CoreBridge> bridge, Parts parts)
    : bridge_(std::move(bridge)),
      tools_(std::move(parts.tools)),
      planLimits_(std::move(parts.planLimitsClock)),
      backlog_(std::make_unique<AuditBacklog>()),
      writer_(std::make_shared<AuditWriter>()) {
    mainThread_.require(__func__);
    takeNewAuditEvents();  // "AppLaunched" and whatever came before these services
    auditEvents_ = bridge_->auditLog().signalChanged().connect([this] { takeNewAuditEvents(); });
    // The plan a sandbox panel and `kessa sandbox status` show is the launcher's own, for the
    // profile and entries the one builder of confined launches gives.
    bridge_->setSandboxPlanCommand(planLaunch);
}

Services::~Services() {
    mainThread_.require(__func__);
    auditEvents_.disconnect();
}

void Services::takeNewAuditEvents() {
    const controller::AuditLog& log = bridge_->auditLog();
    const std::uint64_t newest = log.appendedCount();
    const std::uint64_t oldestHeld = newest - log.events().size() + 1;
    // An event is announced as it is appended, so none leaves the log before it is copied.
    for (std::uint64_t number = std::max(takenThrough_ + 1, oldestHeld); number <= newest; ++number)
        backlog_->add(number, log.events()[number - oldestHeld]);
    takenThrough_ = newest;
}

std::uint64_t Services::auditWrittenThrough() const { return backlog_->writtenThrough(); }

bool Services::auditFlushInFlight() const { return backlog_->inFlight().has_value(); }

}  // namespace kessa::app::oversight
