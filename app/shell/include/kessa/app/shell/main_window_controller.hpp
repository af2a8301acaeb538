#pragma once
// MainWindowController: the main window's controller. The window's views follow the stores they
// show by themselves; the controller follows the queue's finished tasks, after which the shown
// panel rechecks what it shows from outside the stores, and runs what the application delegate and
// the menu ask of the window as a whole: the 10-second metadata refresh, the reload after the
// session's restore, the terminal zoom and the find toggle.
#include <memory>
#include <string>

namespace kessa::app::oversight {
class Services;
}

namespace kessa::app::shell {

class MainWindow;

class MainWindowController : public std::enable_shared_from_this<MainWindowController> {
public:
    // Builds the window over the oversight services and their controller.
    static std::shared_ptr<MainWindowController> create(std::shared_ptr<oversight::Services> services);
    ~MainWindowController();
    MainWindowController(const MainWindowController&) = delete;
    MainWindowController& operator=(const MainWindowController&) = delete;

    MainWindow& window() { return *window_; }
    void showWindow();

    // The 10-second refresh: git and cost in the background, the plan limits when their record is
    // stale, the terminals' agents and one transcript prompt scan at a time (none while
    // "audit-claude-code-sessions" is "false"); their results reach the views as changes of their
    // stores. The sidebar once per tick, when the git state is stored (a change of it costs no
    // second reload). The status bar once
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

    const std::shared_ptr<oversight::Services> services;
    bool metadataRefreshInFlight = false;

private:
    explicit MainWindowController(std::shared_ptr<oversight::Services> services);
    void refreshStatusBar();
    void recheckShownPanel();

    std::unique_ptr<MainWindow> window_;
};

}  // namespace kessa::app::shell
