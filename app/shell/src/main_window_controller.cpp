#include "kessa/app/shell/main_window_controller.hpp"

#include <glibmm/main.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/shell/main_window.hpp"
#include "kessa/app/views/split_container.hpp"

namespace kessa::app::shell {
namespace {

// Runs `f(controller)` on the next main-loop turn while the controller still exists.
template <class F>
void nextTurn(const std::shared_ptr<MainWindowController>& controller, F f) {
    Glib::signal_idle().connect_once([weak = std::weak_ptr<MainWindowController>(controller), f = std::move(f)] {
        if (auto strong = weak.lock()) f(*strong);
    });
}

}  // namespace

std::shared_ptr<MainWindowController> MainWindowController::create(std::shared_ptr<controller::CoreBridge> bridge) {
    return std::shared_ptr<MainWindowController>(new MainWindowController(std::move(bridge)));
}

MainWindowController::MainWindowController(std::shared_ptr<controller::CoreBridge> bridgeIn)
    : bridge(std::move(bridgeIn)), window_(std::make_unique<MainWindow>(bridge)) {}

MainWindowController::~MainWindowController() = default;

void MainWindowController::showWindow() { window_->present(); }

void MainWindowController::reloadSidebarWorkspaces() {
    ++sidebarReloads;
    window_->sidebarView().reloadWorkspaces();
}

void MainWindowController::refreshStatusBar() { window_->statusBarView().refresh(); }

// The status bar and the panels follow the topics they show by themselves; the reports below do
// what only the window can: the sidebar, the workspace view and its containers, the fonts.

void MainWindowController::workspaceChanged(const std::string& activeId) {
    window_->sidebarView().updateActiveWorkspace(activeId);
    window_->workspaceView().switchToWorkspace(activeId);
}

void MainWindowController::workspaceListChanged() {
    reloadSidebarWorkspaces();
    window_->sidebarView().reloadHistory();
    window_->workspaceView().rebuildFromBridge();
}

void MainWindowController::sidebarNeedsUpdate() {
    if (sidebarUpdatePending) return;
    sidebarUpdatePending = true;
    // The sidebar follows its metadata by itself: when it reloaded meanwhile, once is enough.
    nextTurn(shared_from_this(), [seen = window_->sidebarView().reloads()](MainWindowController& self) {
        self.sidebarUpdatePending = false;
        if (self.window_->sidebarView().reloads() == seen) self.reloadSidebarWorkspaces();
    });
}

void MainWindowController::configChanged(const std::set<std::string>& keys) {
    window_->workspaceView().applyConfig(keys);
    if (keys.contains("ui-font-size")) window_->applyUIFontSize();
    // The rows' costs are of the scope chosen.
    if (keys.contains("cost-display-scope")) reloadSidebarWorkspaces();
}

void MainWindowController::notificationReceived(const std::string&, const std::string&, const std::string&) {
    reloadSidebarWorkspaces();  // the unread counts
}

// The queue panels and the status bar follow the queue themselves.
void MainWindowController::queueEntryCompleted(const std::string&, bool) {}

void MainWindowController::paneLayoutChanged(const std::string&) {
    if (auto* shown = window_->workspaceView().activeContainer()) shown->rebuild();
    reloadSidebarWorkspaces();
}

void MainWindowController::refreshMetadata() {
    bridge->refreshGitInfoAsync();
    bridge->refreshCostCacheAsync();
    reloadSidebarWorkspaces();
    window_->workspaceView().scanAllTerminalBuffers();
    // The user switched the transcript audit off: no scan, the refresh ends at once.
    const bool scanPrompts = bridge->configBool("audit-claude-code-sessions");
    if (scanPrompts && !metadataRefreshInFlight) {
        metadataRefreshInFlight = true;
        bridge->scanSessionPromptsAsync([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            self->metadataRefreshInFlight = false;
            self->refreshStatusBar();
        });
        return;
    }
    refreshStatusBar();
}

void MainWindowController::reloadFromBridge() {
    // A restored session announces its settings to no delegate: the size it holds is applied here.
    window_->applyUIFontSize();
    reloadSidebarWorkspaces();
    window_->workspaceView().rebuildFromBridge();
    refreshStatusBar();
}

void MainWindowController::adjustFontSize(double delta) {
    window_->workspaceView().zoomBy(delta);
    refreshStatusBar();
}

void MainWindowController::toggleFindInTerminal() {
    if (auto* shown = window_->workspaceView().activeContainer()) shown->toggleFindInTerminal();
}

}  // namespace kessa::app::shell
