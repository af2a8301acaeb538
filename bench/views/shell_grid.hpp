#pragma once
// A window holding one workspace grown to N panes of live login shells, as the window benchmarks
// use it, and the "--panes N --runs R" they take.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include "frame_timing.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/ffi/kessa_bridge_protocol.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/views/split_container.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/terminal_view.hpp"
#include "kessa/app/views/theme.hpp"
#include "kessa/app/views/workspace_view.hpp"

namespace bench {

// Reads "--panes N" and "--runs R" and starts GTK; false, with a line on standard error, for
// any other flag, a count below 1 or no display.
inline bool startGridBench(const char* name, int argc, char** argv, int& panes, int& runs) {
    for (int i = 1; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (i + 1 < argc && flag == "--panes") panes = std::atoi(argv[i + 1]);
        else if (i + 1 < argc && flag == "--runs") runs = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "usage: %s [--panes N] [--runs R]\n", name);
            return false;
        }
    }
    if (panes < 1 || runs < 1 || !gtk_init_check()) {
        std::fprintf(stderr, "%s: needs a display and positive counts\n", name);
        return false;
    }
    Gtk::init_gtkmm_internals();
    kessa::app::views::KessaTheme::installStyle();
    kessa::app::views::registerIcons();
    return true;
}

class ShellGrid {
public:
    ShellGrid(int width, int height)
        : bridge(kessa::app::controller::createCoreBridge(
              std::nullopt, {.facade = [](const auto&) { return std::unique_ptr<kessa::app::ffi::KessaBridgeProtocol>(); }})),
          services(kessa::app::oversight::Services::create(bridge)),
          view(services, bridge->stores()) {
        window.set_default_size(width, height);
        window.set_child(view);
        const char* home = std::getenv("HOME");
        id = bridge->createWorkspace("bench", home ? home : "/").id;
        window.present();
        runUntil([&] { return window.get_mapped(); });
    }
    ~ShellGrid() { window.unset_child(); }

    // Splits every pane in turn, side by side and stacked by rounds (a grid), until there are
    // `panes`; then runs the main loop until every shell runs. Gives the workspace's container,
    // none when the shells did not start.
    kessa::app::views::SplitContainer* grow(int panes) {
        using kessa::app::controller::SplitOrientationDTO;
        for (int round = 0; static_cast<int>(bridge->workspaces().tree(id)->allPanels().size()) < panes; ++round) {
            for (const auto& panel : bridge->workspaces().tree(id)->allPanels()) {
                if (static_cast<int>(bridge->workspaces().tree(id)->allPanels().size()) >= panes) break;
                bridge->setFocusedPanelId(panel.id);
                bridge->splitTerminal(round % 2 ? SplitOrientationDTO::vertical : SplitOrientationDTO::horizontal);
            }
        }
        auto* container = view.activeContainer();
        auto allRunning = [&] {
            for (const auto& [panelId, views] : container->panels)
                if (!views.terminalView || !views.terminalView->isRunning()) return false;
            return true;
        };
        runUntil(allRunning);
        return allRunning() ? container : nullptr;
    }

    std::shared_ptr<kessa::app::controller::CoreBridge> bridge;
    std::shared_ptr<kessa::app::oversight::Services> services;  // over the bridge
    Gtk::Window window;
    kessa::app::views::WorkspaceView view;
    std::string id;
};

}  // namespace bench
