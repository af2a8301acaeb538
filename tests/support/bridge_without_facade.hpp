#pragma once
// A controller as the tests make it: without the core facade, whose construction would read the
// core's configuration and make its folders (unless a test gives a facade of its own), with the
// parts a test puts in place (a fake git).
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "background_work_drain.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/ffi/kessa_bridge_protocol.hpp"

namespace testing_support {

inline std::shared_ptr<kessa::app::controller::CoreBridge> bridgeWithoutFacade(
    kessa::app::controller::CoreBridgeParts parts = {}) {
    if (!parts.facade)
        parts.facade = [](const std::optional<std::string>&) { return std::unique_ptr<kessa::app::ffi::KessaBridgeProtocol>(); };
    return kessa::app::controller::createCoreBridge(std::nullopt, std::move(parts));
}

}  // namespace testing_support
