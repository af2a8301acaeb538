#pragma once
// A right-hand panel that re-reads its data when shown again or when what it shows changed.
// Every panel is one, except the help panel.
namespace kessa::app::panels {

class ReloadablePanel {
public:
    virtual ~ReloadablePanel() = default;
    virtual void reload() = 0;
    // Looks again at what the panel shows from outside the application's stores (a repository's
    // working tree), which no topic announces: the window's metadata tick and a finished queue
    // task ask the shown panel. Nothing by default: the other panels follow their topics.
    virtual void recheck() {}

protected:
    // A reload the panel starts by itself, on a change of what it shows.
    void reloadBySelf() { reload(); }
};

}  // namespace kessa::app::panels
