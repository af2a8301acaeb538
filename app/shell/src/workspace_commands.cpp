// The menu's commands on the workspace view: the terminals' font size back to the configured one, and
// the pane zoom.
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/shell/main_window.hpp"
#include "kessa/app/shell/main_window_controller.hpp"
#include "kessa/app/views/split_container.hpp"

namespace kessa::app::shell {

void MainWindowController::resetFontSize() { window().bridge().resetTerminalFontZoom(); }

void MainWindowController::toggleZoomPane() { window().workspaceView().toggleZoomPane(); }

}  // namespace kessa::app::shell
