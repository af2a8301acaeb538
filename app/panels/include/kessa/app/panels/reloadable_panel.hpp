#pragma once
// A right-hand panel that re-reads its data when shown again or when what it shows changed.
// Every panel is one, except the help panel.
namespace kessa::app::panels {

class ReloadablePanel {
public:
    virtual ~ReloadablePanel() = default;
    virtual void reload() = 0;
};

}  // namespace kessa::app::panels
