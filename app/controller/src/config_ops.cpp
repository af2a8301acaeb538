// CoreBridge's changes of the configuration (the settings panel's values and the user's file) and
// of the terminals' zoom, which a change of the configured font size ends.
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

void CoreBridge::zoomTerminalFont(double delta) {
    requireMainThread(__func__);
    terminalFontSize_.zoomBy(delta);
}

void CoreBridge::zoomTerminalFontTo(double points) {
    requireMainThread(__func__);
    terminalFontSize_.zoomTo(points);
}

void CoreBridge::resetTerminalFontZoom() {
    requireMainThread(__func__);
    terminalFontSize_.reset();
}

}  // namespace kessa::app::controller
