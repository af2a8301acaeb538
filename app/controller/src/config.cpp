// Typed reads of the configuration map.
#include <charconv>
#include <cmath>

#include "kessa/app/controller/core_bridge.hpp"

namespace kessa::app::controller {

namespace {

constexpr double kDefaultFontSize = 14.0;

}  // namespace

// The whole text as a decimal number, the same in every locale: no leading blank, no trailing
// unit, no hex. A size that is not finite or not above zero cannot be drawn, so it falls back too.
double CoreBridge::configFontSize() const {
    requireMainThread(__func__);
    auto entry = configStore_.find("font-size");
    if (entry == configStore_.end()) return kDefaultFontSize;
    const std::string& text = entry->second;
    double size = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size, std::chars_format::general);
    if (error != std::errc() || end != text.data() + text.size()) return kDefaultFontSize;
    if (!std::isfinite(size) || size <= 0) return kDefaultFontSize;
    return size;
}

}  // namespace kessa::app::controller
