// CoreBridge's changes of the configuration: the settings panel's values and the user's file.
#include "kessa/app/controller/core_bridge.hpp"

namespace kessa::app::controller {

bool CoreBridge::setConfigValue(const std::string& key, const std::string& value) {
    requireMainThread(__func__);
    return configuration_.setValue(key, value);
}

void CoreBridge::applyConfigFile(const std::vector<std::pair<std::string, std::string>>& settings) {
    requireMainThread(__func__);
    configuration_.applyFile(settings);
}

}  // namespace kessa::app::controller
