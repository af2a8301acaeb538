#pragma once
// BrowserOmnibarBridge: a browser pane's delegate. It keeps the omnibar's field and the panel's
// entry in CoreBridge's panelCwds in step with the page's address.
#include <cstddef>
#include <memory>
#include <string>

#include "kessa/app/views/browser_pane.hpp"
#include "kessa/app/views/omnibar_view.hpp"
#include "kessa/app/views/weak_widget.hpp"

namespace kessa::app::controller {
class CoreBridge;
}

namespace kessa::app::views {

class BrowserOmnibarBridge : public BrowserViewDelegate {
public:
    BrowserOmnibarBridge(OmnibarView& omnibar, std::weak_ptr<controller::CoreBridge> bridge, std::string panelId);

    // The longest address stored as the panel's entry (and so in the session).
    static constexpr std::size_t kMaxStoredAddressBytes = 8 * 1024;

    // Shows the address in the field (cut to a line's length), if the omnibar is still there,
    // and stores it as the panel's entry, as it is ("" included), or "" when it is longer than
    // kMaxStoredAddressBytes.
    void browserView(BrowserPane& view, const std::string& urlDidChange) override;

    WeakWidget<OmnibarView> omnibar;
    const std::weak_ptr<controller::CoreBridge> bridge;
    const std::string panelId;
};

}  // namespace kessa::app::views
