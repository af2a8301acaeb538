#pragma once
// BrowserOmnibarBridge: a browser pane's delegate. It keeps the omnibar's field and the panel's
// entry in CoreBridge's panelCwds in step with the page's address.
#include <memory>
#include <string>

#include "kessa/app/views/browser_view.hpp"
#include "kessa/app/views/omnibar_view.hpp"
#include "kessa/app/views/weak_widget.hpp"

namespace kessa::app::controller {
class CoreBridge;
}

namespace kessa::app::views {

class BrowserOmnibarBridge : public BrowserViewDelegate {
public:
    BrowserOmnibarBridge(OmnibarView& omnibar, std::weak_ptr<controller::CoreBridge> bridge, std::string panelId);

    // Shows the address in the field, if the omnibar is still there, and stores it as the
    // panel's entry, as it is ("" included).
    void browserView(BrowserView& view, const std::string& urlDidChange) override;

    WeakWidget<OmnibarView> omnibar;
    const std::weak_ptr<controller::CoreBridge> bridge;
    const std::string panelId;
};

}  // namespace kessa::app::views
