#include "kessa/app/shell/main_window_controller.hpp"

#include "kessa/app/controller/agent_queue.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/panels/reloadable_panel.hpp"
#include "kessa/app/shell/main_window.hpp"
#include "kessa/app/views/split_container.hpp"

namespace kessa::app::shell {

std::shared_ptr<MainWindowController> MainWindowController::create(std::shared_ptr<oversight::Services> services) {
    std::shared_ptr<MainWindowController> made(new MainWindowController(std::move(services)));
    // A finished task may have changed a repository the shown panel shows. The window goes with
    // the controller, and the connection with the window.
    made->window_->stores().queue.get().signalEntryCompleted().connect(sigc::track_obj(
        [controller = made.get()](const std::string&, bool) { controller->recheckShownPanel(); }, made->window()));
    return made;
}

MainWindowController::MainWindowController(std::shared_ptr<oversight::Services> servicesIn)
    : services(std::move(servicesIn)), window_(std::make_unique<MainWindow>(services)) {}

MainWindowController::~MainWindowController() = default;

void MainWindowController::showWindow() { window_->present(); }

void MainWindowController::refreshStatusBar() { window_->statusBarView().refresh(); }

void MainWindowController::recheckShownPanel() {
    if (auto* panel = dynamic_cast<panels::ReloadablePanel*>(window_->activePanel())) panel->recheck();
}

void MainWindowController::refreshMetadata() {
    recheckShownPanel();
    // The rows show what changes unannounced too (whether each shell still runs), so a tick
    // reloads them once: when the git state is stored, whose change would ask for a reload of its
    // own, which this one then answers.
    window_->bridge().refreshGitInfoAsync([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->window_->sidebarView().reloadWorkspaces();
    });
    services->refreshCostCacheAsync();
    services->refreshPlanLimitsWhenStale();
    window_->workspaceView().scanAllTerminalBuffers();
    // The user switched the transcript audit off: no scan, the refresh ends at once.
    const bool scanPrompts = window_->stores().configuration.get().boolValue("audit-claude-code-sessions");
    if (scanPrompts && !metadataRefreshInFlight) {
        metadataRefreshInFlight = true;
        services->scanSessionPromptsAsync([weak = weak_from_this()] {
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

void MainWindowController::adjustFontSize(double delta) { window_->bridge().zoomTerminalFont(delta); }

void MainWindowController::toggleFindInTerminal() {
    if (auto* shown = window_->workspaceView().activeContainer()) shown->toggleFindInTerminal();
}

}  // namespace kessa::app::shell
