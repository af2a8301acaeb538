#pragma once
// A right-hand panel that re-reads its data when shown again or when what it shows changed.
// Every panel is one, except the help panel.
namespace kessa::app::panels {

class ReloadablePanel {
public:
    virtual ~ReloadablePanel() = default;
    virtual void reload() = 0;

protected:
    // A reload the panel starts by itself, on a change of what it shows.
    void reloadBySelf() { reload(); }
};

}  // namespace kessa::app::panels
