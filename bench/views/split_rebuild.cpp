// split_rebuild: how long a layout change takes to show in a workspace of live shells, from the
// controller's report to the end of the next painted frame. A workspace of N panes (default
// 16, a grid made by splitting every pane in turn), each running a login shell; then R runs
// (default 20) of a split of one pane and the close of the new one.
//   --panes N   --runs R
// Prints every time, the medians, and how many panel views were made again (always 0 when the
// views survive the rebuilds).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gdkmm/frameclock.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/ffi/kessa_bridge_protocol.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/views/split_container.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/terminal_view.hpp"
#include "kessa/app/views/theme.hpp"
#include "kessa/app/views/workspace_view.hpp"
#include "frame_timing.hpp"
#include "view_reactions.hpp"

using bench::median;
using bench::runUntil;
using bench::timeToFrame;
using kessa::app::controller::SplitOrientationDTO;

int main(int argc, char** argv) {
    int panes = 16, runs = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--panes") panes = std::atoi(argv[i + 1]);
        else if (flag == "--runs") runs = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "usage: split_rebuild [--panes N] [--runs R]\n");
            return 2;
        }
    }
    if (panes < 1 || runs < 1 || !gtk_init_check()) {
        std::fprintf(stderr, "split_rebuild: needs a display and positive counts\n");
        return 2;
    }
    Gtk::init_gtkmm_internals();
    kessa::app::views::KessaTheme::installStyle();
    kessa::app::views::registerIcons();
    auto bridge = kessa::app::controller::CoreBridge::create(
        std::nullopt, [](const auto&) { return std::unique_ptr<kessa::app::ffi::KessaBridgeProtocol>(); },
        kessa::app::oversight::Services::create());

    Gtk::Window window;
    window.set_default_size(1280, 1000);
    kessa::app::views::WorkspaceView view(bridge);
    window.set_child(view);
    auto reactions = std::make_shared<ViewReactions>(view);
    bridge->setDelegate(reactions);
    const char* home = std::getenv("HOME");
    const std::string id = bridge->createWorkspace("bench", home ? home : "/").id;
    window.present();
    runUntil([&] { return window.get_mapped(); });

    // Every pane split in turn, side by side and stacked by rounds: a grid.
    for (int round = 0; static_cast<int>(bridge->splitTree(id)->allPanels().size()) < panes; ++round) {
        for (const auto& panel : bridge->splitTree(id)->allPanels()) {
            if (static_cast<int>(bridge->splitTree(id)->allPanels().size()) >= panes) break;
            bridge->setFocusedPanelId(panel.id);
            bridge->splitTerminal(round % 2 ? SplitOrientationDTO::vertical : SplitOrientationDTO::horizontal);
        }
    }
    auto& container = *view.activeContainer();
    auto allRunning = [&] {
        for (const auto& [panelId, views] : container.panels)
            if (!views.terminalView || !views.terminalView->isRunning()) return false;
        return true;
    };
    runUntil(allRunning);
    if (!allRunning()) {
        std::fprintf(stderr, "split_rebuild: the shells did not start\n");
        return 1;
    }
    std::map<std::string, const void*> made;
    for (const auto& [panelId, views] : container.panels) made[panelId] = views.terminalView.get();

    const std::string splitting = bridge->splitTree(id)->allPanels().front().id;
    std::vector<double> splits, closes;
    for (int r = 0; r < runs; ++r) {
        bridge->setFocusedPanelId(splitting);
        splits.push_back(timeToFrame(window, [&] { bridge->splitTerminal(SplitOrientationDTO::horizontal); }));
        // The split focused the new panel: the close takes it away again.
        closes.push_back(timeToFrame(window, [&] { bridge->closePane(); }));
        std::printf("run %d: split %.2f ms, close %.2f ms\n", r + 1, splits.back(), closes.back());
    }
    int madeAgain = 0;
    for (const auto& [panelId, views] : container.panels)
        madeAgain += made.contains(panelId) && made[panelId] != views.terminalView.get();
    std::printf("median over %d runs, %zu panes: split %.2f ms, close %.2f ms; views made again: %d\n", runs,
                made.size(), median(splits), median(closes), madeAgain);
    bridge->setDelegate({});
    window.unset_child();
    return madeAgain == 0 ? 0 : 1;
}
