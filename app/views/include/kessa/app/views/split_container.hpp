#pragma once
// SplitContainer: one workspace's panes. It owns every panel's views by panel id and hands the
// same view back on every rebuild, so a terminal's shell and a browser's page survive any
// change of the layout.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>

namespace kessa::app::controller {
class CoreBridge;
struct PanelInfoDTO;
}  // namespace kessa::app::controller

namespace kessa::app::views {

class KessaTerminalView;
class TerminalWrapperView;
class TerminalProcessDelegate;
class TerminalContextMenuHandler;
class BrowserView;
class BrowserOmnibarBridge;

// Everything a container keeps for one panel: a terminal's four parts, or a browser and the link
// between it and its current omnibar.
struct PanelViews {
    PanelViews();
    ~PanelViews();
    PanelViews(PanelViews&&) noexcept;
    PanelViews& operator=(PanelViews&&) noexcept;

    std::shared_ptr<KessaTerminalView> terminalView;
    std::unique_ptr<TerminalWrapperView> terminalWrapper;
    std::shared_ptr<TerminalProcessDelegate> terminalDelegate;
    std::shared_ptr<TerminalContextMenuHandler> contextMenuHandler;
    std::unique_ptr<BrowserView> browserView;
    std::shared_ptr<BrowserOmnibarBridge> omnibarBridge;
};

class SplitContainer : public Gtk::Box {
public:
    SplitContainer(std::shared_ptr<controller::CoreBridge> bridge, std::string workspaceId);
    ~SplitContainer() override;

    // The panel's terminal pane: made once, with its shell started on the next turn of the main
    // loop in `cwd` (none: the home folder); later calls take the same wrapper out of wherever it
    // is and give it back.
    Gtk::Widget& buildTerminalView(const std::string& panelId, const std::optional<std::string>& cwd);

    // A new omnibar over the panel's browser (made once, from the panel's location, then taken
    // out of wherever it is and reused), the two kept in step through a new bridge.
    Gtk::Widget& buildBrowserContent(const controller::PanelInfoDTO& panel);

    // The views kept for a panel; none for an unknown id.
    PanelViews* panelViews(const std::string& panelId);

    // Shows or hides the find bar of the focused panel's terminal.
    void toggleFindInTerminal();

    const std::shared_ptr<controller::CoreBridge> bridge;
    const std::string workspaceId;

    std::map<std::string, PanelViews> panels;  // by panel id

    std::function<void()> onGitDiff;     // set by the workspace view
    std::function<void()> onScreenshot;  // the screenshot of the focused panel

private:
    struct Launch;
    void startShell(const std::string& panelId, const Launch& launch);
};

}  // namespace kessa::app::views
