#include "kessa/app/views/browser_omnibar_bridge.hpp"

#include "kessa/app/controller/core_bridge.hpp"

namespace kessa::app::views {

BrowserOmnibarBridge::BrowserOmnibarBridge(OmnibarView& omnibar, std::weak_ptr<controller::CoreBridge> bridge,
                                           std::string panelId)
    : bridge(std::move(bridge)), panelId(std::move(panelId)) {
    this->omnibar = &omnibar;
}

void BrowserOmnibarBridge::browserView(BrowserView&, const std::string& urlDidChange) {
    if (OmnibarView* bar = omnibar.get()) bar->urlField.set_text(urlDidChange);
    if (auto core = bridge.lock()) core->setPanelCwd(panelId, urlDidChange);
}

}  // namespace kessa::app::views
