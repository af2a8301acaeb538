/*
 * Copies a text result out before its buffer is freed, and creates the shared callback map on
 * first use.
 */
#include "proxy_support.hpp"

namespace kessa::app::ffi {

std::string liftText(ForeignBuffer buf) {
    const auto bytes = bytesOf(buf);
    std::string text(bytes.begin(), bytes.end());
    deallocate(buf);
    return text;
}

HandleMap<UiCallback>& uiCallbackHandles() {
    static HandleMap<UiCallback> map;
    return map;
}

}  // namespace kessa::app::ffi
