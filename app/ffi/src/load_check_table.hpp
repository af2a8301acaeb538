#pragma once
// What the load check compares and registers; generated from the interface table.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "kessa_bridge.h"

namespace kessa::app::ffi {

struct ExpectedChecksum {
    std::string_view exportName;
    std::uint16_t (*function)();
    std::uint16_t value;
};

extern const std::uint32_t kExpectedContractVersion;
// In the order they are checked: the facade's methods alphabetically, the constructor, then the
// UiCallback methods in slot order.
extern const ExpectedChecksum kExpectedChecksums[];
extern const std::size_t kExpectedChecksumCount;
extern const UiCallbackVTable kUiCallbackVTable;

}  // namespace kessa::app::ffi
