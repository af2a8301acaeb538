// The proxy's reference to the core object: taking one over, cloning one per call, giving it back.
#include <string>

#include "kessa/app/ffi/kessa_bridge.hpp"
#include "proxy_support.hpp"

namespace kessa::app::ffi {

KessaBridge::KessaBridge(UnsafeFromRawPointer raw) : pointer_(raw.pointer) {}

KessaBridge::KessaBridge(NoPointer) : pointer_(nullptr) {}

KessaBridge::~KessaBridge() {
    if (pointer_ == nullptr) return;
    try {
        makeForeignCall([&](ForeignCallStatus* status) { kessa_bridge_fn_free_kessabridge(pointer_, status); });
    } catch (const std::exception& e) {
        fatalError(std::string("the core facade could not be released: ") + e.what());
    }
}

void* KessaBridge::clonePointer() const {
    try {
        return makeForeignCall([&](ForeignCallStatus* status) { return kessa_bridge_fn_clone_kessabridge(pointer_, status); });
    } catch (const std::exception& e) {
        fatalError(std::string("the core facade could not be cloned: ") + e.what());
    }
}

}  // namespace kessa::app::ffi
