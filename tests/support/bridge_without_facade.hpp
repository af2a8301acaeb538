#pragma once
// A controller as the tests make it: without the core facade, whose construction would read the
// core's configuration and make its folders, and with the given oversight services or none.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/ffi/kessa_bridge_protocol.hpp"

namespace testing_support {

inline std::shared_ptr<kessa::app::controller::CoreBridge> bridgeWithoutFacade(
    std::shared_ptr<kessa::app::controller::OversightServices> services = nullptr) {
    return kessa::app::controller::CoreBridge::create(
        std::nullopt, [](const std::optional<std::string>&) { return std::unique_ptr<kessa::app::ffi::KessaBridgeProtocol>(); },
        std::move(services));
}

}  // namespace testing_support
