#pragma once
// MainWindow: the application's one window. A header bar with the title "kessa" and three
// buttons (settings, contact, help); below it the sidebar, the active workspace's panes and,
// when shown, a panel in the right-hand slot, side by side over the 28-pixel status bar.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <gtkmm/applicationwindow.h>
#include <gtkmm/box.h>
#include <gtkmm/paned.h>

#include "kessa/app/panels/right_panel_type.hpp"
#include "kessa/app/shell/status_bar_view.hpp"
#include "kessa/app/views/sidebar_view.hpp"
#include "kessa/app/views/workspace_view.hpp"

namespace kessa::app::controller {
class CoreBridge;
}
namespace kessa::app::oversight {
class Services;
}
namespace kessa::app::views {
class BrowserPane;
}

namespace kessa::app::shell {

using views::SidebarView;

using panels::RightPanelType;

class MainWindow : public Gtk::ApplicationWindow {
public:
    // The window over the oversight services and their controller: its views read the stores and
    // call the controller's operations.
    explicit MainWindow(std::shared_ptr<oversight::Services> services);
    ~MainWindow() override;

    // Shows the kind's panel in the right-hand slot, replacing another; the kind shown already
    // is hidden instead. The queue and plans panels first need the agent command "claude".
    void showRightPanel(RightPanelType type);
    // Removes the slot's panel; the panel stays cached. Nothing when none is shown.
    void hideRightPanel();
    void closeRightPanelClicked() { hideRightPanel(); }
    void toggleSidebar();
    // Moves the sidebar divider to `target` over 0.2 s (at once while the window is not shown).
    void animateSidebarTo(int target);
    // Asks for a new title of the active workspace; surrounding blanks are dropped and an empty
    // title changes nothing.
    void showRenameWorkspaceDialog();
    // The close confirmation: `done(true)` means go ahead. Asks only while "confirm-close" is
    // missing or exactly "true".
    void confirmClose(const std::string& message, const std::string& detail, std::function<void(bool)> done);
    // "ui-font-size" on the sidebar, the status bar and every panel made (shown or not), once
    // per change of the size: each text at the size it was made with times size / 13. Run at
    // every change of the key as well.
    void applyUIFontSize();
    // Makes `view` a root of the interface text size at the current size: the texts below it, those
    // made later included, are shown at that size.
    void scaleToUIFontSize(Gtk::Widget& view);
    // Refreshes the listening ports of every workspace (scans on workers).
    void scanPorts();

    void toolbarSettingsClicked() { showRightPanel(RightPanelType::settings); }
    void toolbarContactClicked();
    void toolbarHelpClicked() { showRightPanel(RightPanelType::help); }

    // Remembers the sidebar divider in the user defaults.
    void saveDefaults();

    // "ui-font-size" read as the whole text of a decimal number; else 13.
    // 0.85 of the work area, at most 1600 x 1000.
    static std::pair<int, int> sizeForWorkArea(int width, int height);
    static bool claudeDependent(RightPanelType type) {
        return type == RightPanelType::agentQueue || type == RightPanelType::plans;
    }

    const std::shared_ptr<oversight::Services>& services() const { return services_; }
    controller::CoreBridge& bridge() const { return bridge_; }  // its operations
    const controller::Stores& stores() const { return stores_; }
    SidebarView& sidebarView() { return sidebarView_; }
    views::WorkspaceView& workspaceView() { return workspaceView_; }
    StatusBarView& statusBarView() { return statusBarView_; }
    Gtk::Paned& mainSplitView() { return mainSplitView_; }  // the sidebar | content divider

    // The right-hand slot: the kind shown and its panel, none while the slot is empty; the slot's
    // container; a kind's panel once made (it stays cached when hidden), else none.
    const std::optional<RightPanelType>& rightPanelType() const { return rightPanelType_; }
    Gtk::Widget* activePanel() const { return activePanel_; }
    Gtk::Widget* rightPanelView() const { return rightPanelView_; }
    Gtk::Widget* cachedPanel(RightPanelType type) const;
    bool isSidebarCollapsed() const { return sidebarCollapsed_; }
    bool isSidebarAnimating() const { return sidebarAnimation_ != 0; }
    bool isLeaderActive() const { return leaderActive_; }

    // Key routing (key_routing.cpp). The window's keys after the focused widget had them: a
    // browser pane's hint keys, Escape for the right-hand panel, Alt+h/j/k/l for the pane focus.
    bool keyDown(guint keyval, Gdk::ModifierType state);
    // The leader: its chord arms it; the next key press, before the focused widget, is its command.
    bool leaderKeyDown(guint keyval, Gdk::ModifierType state);
    void handleLeaderKey(const std::string& characters);
    // Ends an armed leader and hides its indicator.
    void disarmLeader();
    // The leader's "x": asks, then closes the focused pane.
    void closeFocusedPane();
    views::BrowserPane* focusedBrowserView();

    // Makes a kind's panel in place of the panel table (tests give their own).
    using PanelMaker = std::function<std::unique_ptr<Gtk::Widget>(RightPanelType)>;
    void setPanelMaker(PanelMaker make) { makePanel_ = std::move(make); }
    // Opens an address in place of the user's browser.
    void setExternalOpener(std::function<void(const std::string& url)> open) { openExternally_ = std::move(open); }

private:
    void installKeyRouting();
    void showPanelNow(RightPanelType type);
    Gtk::Widget* createRightPanelView(RightPanelType type);
    void portClicked(std::uint16_t port, bool shiftHeld);

    const std::shared_ptr<oversight::Services> services_;
    controller::CoreBridge& bridge_;
    const controller::Stores stores_;
    SidebarView& sidebarView_;
    views::WorkspaceView& workspaceView_;
    StatusBarView& statusBarView_;
    Gtk::Paned& mainSplitView_;
    Gtk::Box& contentBox_;

    Gtk::Widget* rightPanelView_ = nullptr;  // the slot's container, while a panel shows
    std::optional<RightPanelType> rightPanelType_;
    Gtk::Widget* activePanel_ = nullptr;
    std::map<RightPanelType, std::unique_ptr<Gtk::Widget>> cachedPanels_;
    double appliedUIFontSize_ = 13;  // the size the texts were last scaled to
    guint sidebarAnimation_ = 0;     // the tick callback moving the divider, while it runs
    bool sidebarCollapsed_ = false;
    bool leaderActive_ = false;
    PanelMaker makePanel_;  // the panel table by default
    std::function<void(const std::string& url)> openExternally_;

    Gtk::Paned contentSplit_;  // the content box and, when shown, the panel's container
    // Workspaces whose port scan is on a worker; shared with the scans, which may outlive the window.
    std::shared_ptr<std::set<std::string>> portScansOut_ = std::make_shared<std::set<std::string>>();
};

}  // namespace kessa::app::shell
