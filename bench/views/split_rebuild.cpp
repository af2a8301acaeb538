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

#include "frame_timing.hpp"
#include "shell_grid.hpp"

using bench::median;
using bench::runUntil;
using bench::timeToFrame;
using kessa::app::controller::SplitOrientationDTO;

int main(int argc, char** argv) {
    int panes = 16, runs = 20;
    if (!bench::startGridBench("split_rebuild", argc, argv, panes, runs)) return 2;
    bench::ShellGrid grid(1280, 1000);
    auto& bridge = grid.bridge;
    auto& window = grid.window;
    const std::string& id = grid.id;
    auto* shells = grid.grow(panes);
    if (!shells) {
        std::fprintf(stderr, "split_rebuild: the shells did not start\n");
        return 1;
    }
    auto& container = *shells;
    std::map<std::string, const void*> made;
    for (const auto& [panelId, views] : container.panels) made[panelId] = views.terminalView.get();

    const std::string splitting = bridge->workspaces().tree(id)->allPanels().front().id;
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
    return madeAgain == 0 ? 0 : 1;
}
