#pragma once
// SplitContainer: one workspace's panes. It owns every panel's views by panel id and hands the
// same view back on every rebuild, so a terminal's shell survives any change of the layout.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>

namespace kessa::app::controller {
class CoreBridge;
}

namespace kessa::app::views {

class KessaTerminalView;
class TerminalWrapperView;
class TerminalProcessDelegate;
class TerminalContextMenuHandler;

class SplitContainer : public Gtk::Box {
public:
    SplitContainer(std::shared_ptr<controller::CoreBridge> bridge, std::string workspaceId);
    ~SplitContainer() override;

    // The panel's terminal pane: made once, with its shell started on the next turn of the main
    // loop in `cwd` (none: the home folder); later calls take the same wrapper out of wherever it
    // is and give it back.
    Gtk::Widget& buildTerminalView(const std::string& panelId, const std::optional<std::string>& cwd);

    // Shows or hides the find bar of the focused panel's terminal.
    void toggleFindInTerminal();

    const std::shared_ptr<controller::CoreBridge> bridge;
    const std::string workspaceId;

    std::map<std::string, std::shared_ptr<KessaTerminalView>> terminalViews;
    std::map<std::string, std::unique_ptr<TerminalWrapperView>> terminalWrappers;
    std::map<std::string, std::shared_ptr<TerminalProcessDelegate>> terminalDelegates;
    std::map<std::string, std::shared_ptr<TerminalContextMenuHandler>> contextMenuHandlers;

    std::function<void()> onGitDiff;     // set by the workspace view
    std::function<void()> onScreenshot;  // the screenshot of the focused panel

private:
    struct Launch;
    void startShell(const std::string& panelId, const Launch& launch);
};

}  // namespace kessa::app::views
