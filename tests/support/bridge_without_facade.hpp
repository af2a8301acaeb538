#pragma once
// A controller as the tests make it: without the core facade, whose construction would read the
// core's configuration and make its folders, with the given oversight services or none and the
// parts a test puts in place (a fake git, a clock of its own).
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "background_work_drain.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/ffi/kessa_bridge_protocol.hpp"

namespace testing_support {

inline std::shared_ptr<kessa::app::controller::CoreBridge> bridgeWithoutFacade(
    std::shared_ptr<kessa::app::controller::OversightServices> services = nullptr,
    kessa::app::controller::CoreBridge::Parts parts = {}) {
    return kessa::app::controller::CoreBridge::create(
        std::nullopt, [](const std::optional<std::string>&) { return std::unique_ptr<kessa::app::ffi::KessaBridgeProtocol>(); },
        std::move(services), std::move(parts));
}

}  // namespace testing_support
