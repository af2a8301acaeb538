// A program that uses the controller, for checking which shared libraries it pulls in. It links
// the controller alone, so it also shows that the controller needs nothing of the oversight
// services above it.
#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/seatbelt_profile.hpp"
#include "kessa/app/ffi/kessa_bridge_protocol.hpp"

int main() {
    auto bridge = kessa::app::controller::createCoreBridge(
        std::nullopt, {.facade = [](const auto&) { return std::unique_ptr<kessa::app::ffi::KessaBridgeProtocol>(); }});
    auto loop = Glib::MainLoop::create();
    kessa::app::controller::runInBackground(
        bridge, [] { return 1; }, [&](kessa::app::controller::CoreBridge&, int) { loop->quit(); });
    loop->run();
    const auto ws = bridge->createWorkspace("w", "/");
    bridge->sandboxEnable(ws.id);
    const bool served = bridge->sandboxPolicies().isSandboxed(ws.id) && bridge->auditLog().events().size() == 3 &&
                        !kessa::app::controller::generateSeatbeltProfile({}).empty();
    return served ? 0 : 1;
}
