// CoreBridge's forwards to its configuration store, on the main thread.
#include "kessa/app/controller/core_bridge.hpp"

namespace kessa::app::controller {

bool CoreBridge::configBool(BoolConfigKey key) const {
    requireMainThread(__func__);
    return configuration_.boolValue(key);
}

double CoreBridge::configNumber(NumberConfigKey key) const {
    requireMainThread(__func__);
    return configuration_.number(key);
}

std::string CoreBridge::configString(TextConfigKey key) const {
    requireMainThread(__func__);
    return configuration_.text(key);
}

// True once a value is stored, even one equal to the default; the typed getters above fall back to
// the default otherwise.
bool CoreBridge::configIsSet(AnyConfigKey key) const {
    requireMainThread(__func__);
    return configuration_.isSet(key);
}

// Needs no thread check of its own, since configNumber makes it.
double CoreBridge::configFontSize() const { return configNumber("font-size"); }

// Returns a reference, not a snapshot: read it on the main thread and copy what must outlast later
// changes.
const std::map<std::string, std::string>& CoreBridge::configStore() const {
    requireMainThread(__func__);
    return configuration_.values();
}

bool CoreBridge::setConfigValue(const std::string& key, const std::string& value) {
    requireMainThread(__func__);
    return configuration_.setValue(key, value);
}

void CoreBridge::applyConfigFile(const std::vector<std::pair<std::string, std::string>>& settings) {
    requireMainThread(__func__);
    configuration_.applyFile(settings);
}

// Listeners get the set of changed keys, which can be empty after a file is applied or saved
// values are restored.
ConnectOnly<void(const Configuration::Keys&)> CoreBridge::signalConfigChanged() {
    requireMainThread(__func__);
    return configuration_.signalChanged();
}

}  // namespace kessa::app::controller
