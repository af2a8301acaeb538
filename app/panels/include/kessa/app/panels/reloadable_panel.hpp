#pragma once
// A right-hand panel that re-reads its data when shown again or when what it shows changed.
// Every panel is one, except the help panel.
#include <functional>

namespace kessa::app::panels {

class ReloadablePanel {
public:
    virtual ~ReloadablePanel() = default;
    virtual void reload() = 0;

    // Set by the window: runs after each reload the panel starts by itself (a change of what it
    // shows), so that rows the reload made get the interface font size.
    std::function<void()> onReloaded;

protected:
    void reloadBySelf() {
        reload();
        if (onReloaded) onReloaded();
    }
};

}  // namespace kessa::app::panels
