#pragma once
// MainWindowController: the main window's controller and the one CoreBridgeDelegate. It does
// what concerns the window as a whole: the sidebar (several reloads asked for in one main-loop
// turn done once), switching and rebuilding the workspace view's containers, the fonts. The
// status bar and the right-hand panels follow the topics they show by themselves. It also runs
// the 10-second metadata refresh, the terminal zoom and the find toggle.
#include <memory>
#include <string>

#include "kessa/app/controller/core_bridge_delegate.hpp"

namespace kessa::app::controller {
class CoreBridge;
}

namespace kessa::app::shell {

class MainWindow;

class MainWindowController : public controller::CoreBridgeDelegate,
                             public std::enable_shared_from_this<MainWindowController> {
public:
    // Builds the window on the same bridge.
    static std::shared_ptr<MainWindowController> create(std::shared_ptr<controller::CoreBridge> bridge);
    ~MainWindowController() override;
    MainWindowController(const MainWindowController&) = delete;
    MainWindowController& operator=(const MainWindowController&) = delete;

    MainWindow& window() { return *window_; }
    void showWindow();

    void workspaceChanged(const std::string& activeId) override;
    void workspaceListChanged() override;
    void sidebarNeedsUpdate() override;
    void configChanged(const std::set<std::string>& keys) override;
    void notificationReceived(const std::string& workspaceId, const std::string& title,
                              const std::string& body) override;
    void queueEntryCompleted(const std::string& entryId, bool success) override;
    void paneLayoutChanged(const std::string& workspaceId) override;

    // The 10-second refresh: git and cost in the background, the sidebar, the terminals' agents
    // and one transcript prompt scan at a time (none while "audit-claude-code-sessions" is
    // "false"); their results reach the views as changes of their topics. The status bar once
    // per tick as well: its long-run colour and the plan limits' cache age go by the clock; and
    // the shown panel rechecks what it shows from outside the stores (ReloadablePanel::recheck).
    void refreshMetadata();
    // Sidebar, workspace view and status bar from the bridge.
    void reloadFromBridge();
    // Terminal font size plus `delta`, kept within 8 and 32; not stored in the configuration.
    void adjustFontSize(double delta);
    void toggleFindInTerminal();
    // The workspace view's part of the menu's commands (workspace_commands.cpp): the configured
    // font size on every container, and the focused pane's zoom.
    void resetFontSize();
    void toggleZoomPane();

    const std::shared_ptr<controller::CoreBridge> bridge;
    bool metadataRefreshInFlight = false;
    bool sidebarUpdatePending = false;
    int sidebarReloads = 0;  // how many times the sidebar's rows were reloaded

private:
    explicit MainWindowController(std::shared_ptr<controller::CoreBridge> bridge);
    void reloadSidebarWorkspaces();
    void refreshStatusBar();
    void recheckShownPanel();

    std::unique_ptr<MainWindow> window_;
};

}  // namespace kessa::app::shell
