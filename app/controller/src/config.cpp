// Typed reads of the configuration map, through the table of keys.
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "kessa/app/controller/config_keys.hpp"
#include "kessa/app/controller/core_bridge.hpp"

namespace kessa::app::controller {

namespace {

// The whole text as a decimal number, the same in every locale: no leading blank, no trailing
// unit, no hex; none when it is not finite or lies outside the key's range.
std::optional<double> numberIn(const ConfigKey& key, std::string_view text) {
    const char* first = text.data();
    const char* last = first + text.size();
    double value = 0;
    if (key.kind == ConfigKind::wholeNumber) {
        long long whole = 0;
        auto [end, error] = std::from_chars(first, last, whole);
        if (error != std::errc() || end != last) return std::nullopt;
        value = static_cast<double>(whole);
    } else if (auto number = parseConfigNumber(text)) {
        value = *number;
    } else {
        return std::nullopt;
    }
    if (value < key.minimum || value > key.maximum) return std::nullopt;
    return value;
}

}  // namespace

const std::string* CoreBridge::storedConfigValue(std::string_view key) const {
    auto entry = configStore_.find(std::string(key));
    return entry == configStore_.end() ? nullptr : &entry->second;
}

bool CoreBridge::configBool(BoolConfigKey key) const {
    requireMainThread(__func__);
    const std::string* stored = storedConfigValue(key.name());
    return (stored ? std::string_view(*stored) : key.row().defaultValue) == "true";
}

double CoreBridge::configNumber(NumberConfigKey key) const {
    requireMainThread(__func__);
    if (const std::string* stored = storedConfigValue(key.name()))
        if (auto value = numberIn(key.row(), *stored)) return *value;
    return *numberIn(key.row(), key.row().defaultValue);
}

std::string CoreBridge::configString(TextConfigKey key) const {
    requireMainThread(__func__);
    const std::string* stored = storedConfigValue(key.name());
    return stored ? *stored : std::string(key.row().defaultValue);
}

bool CoreBridge::configIsSet(AnyConfigKey key) const {
    requireMainThread(__func__);
    return storedConfigValue(key.name()) != nullptr;
}

double CoreBridge::configFontSize() const { return configNumber("font-size"); }

void CoreBridge::applyConfigFile(const std::vector<std::pair<std::string, std::string>>& settings) {
    requireMainThread(__func__);
    for (const auto& [key, value] : settings)
        if (findConfigKey(key)) configStore_[key] = value;
    signals_.configChanged.emit();
    tellDelegate(&CoreBridgeDelegate::configChanged);
}

}  // namespace kessa::app::controller
