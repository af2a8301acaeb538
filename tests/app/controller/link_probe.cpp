// A program that uses the controller, for checking which shared libraries it pulls in.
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
    return bridge->workspaces().empty() ? 0 : 1;
}
