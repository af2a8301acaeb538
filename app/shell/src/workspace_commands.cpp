// The menu's commands that act on the workspace view itself rather than through the bridge.
#include "kessa/app/shell/main_window.hpp"
#include "kessa/app/shell/main_window_controller.hpp"
#include "kessa/app/views/split_container.hpp"

namespace kessa::app::shell {

void MainWindowController::resetFontSize() {
    window().workspaceView().resetFontSize();
    refreshStatusBar();
}

void MainWindowController::toggleZoomPane() { window().workspaceView().toggleZoomPane(); }

}  // namespace kessa::app::shell
