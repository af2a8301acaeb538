// A program that uses the controller, for checking which shared libraries it pulls in. It links
// the controller alone, so it also shows that every CoreBridge operation is defined there: without
// the oversight services the oversight operations answer empty.
#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/ffi/kessa_bridge_protocol.hpp"

int main() {
    auto bridge = kessa::app::controller::CoreBridge::create(std::nullopt, [](const auto&) {
        return std::unique_ptr<kessa::app::ffi::KessaBridgeProtocol>();
    });
    auto loop = Glib::MainLoop::create();
    kessa::app::controller::runInBackground(
        bridge, [] { return 1; }, [&](kessa::app::controller::CoreBridge&, int) { loop->quit(); });
    loop->run();
    bridge->flushAuditLog();
    bridge->purgeStaleAuditLogs();
    bridge->refreshCostCacheAsync();
    const auto ws = bridge->createWorkspace("w", "/");
    bridge->sandboxEnable(ws.id);
    const bool empty = bridge->detectAgentForPids({1}) == "idle" && !bridge->sandboxGetCommand(ws.id, "/bin/sh") &&
                       bridge->loadAuditEvents({}, {}).empty() && bridge->getTokenLimits().planName.empty() &&
                       !kessa::app::controller::CoreBridge::generateSeatbeltProfile({}).empty() &&
                       !kessa::app::controller::CoreBridge::auditLogDirectory().empty();
    return empty ? 0 : 1;
}
