#include "kessa/app/views/browser_omnibar_bridge.hpp"

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/views/shown_text.hpp"

namespace kessa::app::views {

BrowserOmnibarBridge::BrowserOmnibarBridge(OmnibarView& omnibar, std::weak_ptr<controller::CoreBridge> bridge,
                                           std::string panelId)
    : bridge(std::move(bridge)), panelId(std::move(panelId)) {
    this->omnibar = &omnibar;
}

void BrowserOmnibarBridge::browserView(BrowserPane&, const std::string& urlDidChange) {
    if (OmnibarView* bar = omnibar.get()) bar->urlField.set_text(shownLine(urlDidChange));
    // An address longer than this is not kept (the session would carry it, and restore a page
    // few servers answer: their request lines end near 8 KiB); the panel keeps no address then.
    if (auto core = bridge.lock()) core->setPanelCwd(panelId, urlDidChange.size() <= kMaxStoredAddressBytes ? urlDidChange : "");
}

}  // namespace kessa::app::views
