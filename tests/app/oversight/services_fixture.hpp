#pragma once
// The controller's fixture with the oversight services over each fresh controller, as the
// programs build them.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "controller_fixture.hpp"
#include "kessa/app/controller/audit_log.hpp"
#include "kessa/app/oversight/services.hpp"

namespace controller_test {

using kessa::app::oversight::Services;
using kessa::app::oversight::ServicesParts;

// How many of the events the controller holds are on disk: the oldest ones, up to the newest the
// services wrote.
inline std::int64_t flushedCount(const CoreBridge& bridge, const Services& services) {
    const AuditLog& log = bridge.auditLog();
    const std::uint64_t oldestHeld = log.appendedCount() - log.events().size() + 1;
    const std::uint64_t written = services.auditWrittenThrough();
    if (written < oldestHeld) return 0;
    return static_cast<std::int64_t>(std::min<std::uint64_t>(written - oldestHeld + 1, log.events().size()));
}

class ServicesTest : public ControllerTest {
protected:
    void madeBridge() override {
        services = Services::create(bridge, servicesParts());
        // The services' own store, logged beside the controller's.
        services->planLimits().signalChanged().connect([this] {
            Call call;
            call.text = "planLimits";
            calls->push_back(std::move(call));
        });
    }
    void dropBridge() override { services.reset(); }
    // The parts the services get (tools, a clock); a suite returns its own.
    virtual ServicesParts servicesParts() { return {}; }
    std::int64_t flushedCount() const { return controller_test::flushedCount(*bridge, *services); }
    // What the views read of the plan limits, after the metadata tick's part: a refresh when the
    // record is stale.
    TokenLimitsDTO tickAndRead() {
        services->refreshPlanLimitsWhenStale();
        return services->planLimits().record();
    }

    std::shared_ptr<Services> services;
};

}  // namespace controller_test
