#include "kessa/app/shell/main_window_controller.hpp"

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/shell/main_window.hpp"
#include "kessa/app/views/split_container.hpp"

namespace kessa::app::shell {

std::shared_ptr<MainWindowController> MainWindowController::create(std::shared_ptr<controller::CoreBridge> bridge) {
    return std::shared_ptr<MainWindowController>(new MainWindowController(std::move(bridge)));
}

MainWindowController::MainWindowController(std::shared_ptr<controller::CoreBridge> bridgeIn)
    : bridge(std::move(bridgeIn)), window_(std::make_unique<MainWindow>(bridge)) {}

MainWindowController::~MainWindowController() = default;

void MainWindowController::showWindow() { window_->present(); }

void MainWindowController::refreshStatusBar() { window_->statusBarView().refresh(); }

void MainWindowController::refreshMetadata() {
    bridge->refreshGitInfoAsync();
    bridge->refreshCostCacheAsync();
    window_->sidebarView().reloadWorkspaces();
    window_->workspaceView().scanAllTerminalBuffers();
    // The user switched the transcript audit off: no scan, the refresh ends at once.
    const bool scanPrompts = bridge->configuration().boolValue("audit-claude-code-sessions");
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
    window_->sidebarView().reloadWorkspaces();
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
