// audit_scan: main-loop time of one audit scan tick over the shown terminals. A workspace of N
// panes (default 20, a grid), each a login shell with a full screen of text; then R ticks
// (default 20) of the scan of visible text. Then its parts alone: the screen pulls (one a
// terminal, as the scan does, and one a row, as the scan once did), the agent lookups below the
// shells (one read of the process tree for all, as the scan does, and one a shell, as it once
// did) and the matching of the screens' text.
//   --panes N   --runs R
// Prints the medians in milliseconds per tick.
#include <cstdio>
#include <string>
#include <vector>

#include "frame_timing.hpp"
#include "kessa/app/oversight/audit_scanner.hpp"
#include "shell_grid.hpp"

using bench::Clock;
using bench::median;
using bench::ms;
using bench::runUntil;

int main(int argc, char** argv) {
    int panes = 20, runs = 20;
    if (!bench::startGridBench("audit_scan", argc, argv, panes, runs)) return 2;
    bench::ShellGrid grid(1600, 1000);
    auto* shells = grid.grow(panes);
    if (!shells) {
        std::fprintf(stderr, "audit_scan: the shells did not start\n");
        return 1;
    }
    auto& container = *shells;
    auto& view = grid.view;
    // A full screen of text in every pane, the last line a marker to wait for.
    std::string fill;
    for (int i = 1; i <= 200; ++i) fill += "line " + std::to_string(i) + " of some output /usr/lib/x86_64-linux-gnu\r\n";
    fill += "fill-done";
    for (auto& [panelId, views] : container.panels) views.terminalView->feed(fill);
    runUntil([&] {
        for (const auto& [panelId, views] : container.panels)
            if (views.terminalView->visibleText().find("fill-done") == std::string::npos) return false;
        return true;
    });

    std::vector<double> ticks, pulls, perRow, lookups, perShell, matching;
    for (int r = 0; r < runs; ++r) {
        // A changed screen each run, so the scan does not stop at the unchanged-screen check.
        container.lastScannedRow.clear();
        auto start = Clock::now();
        view.scanAllTerminalBuffers();
        ticks.push_back(ms(Clock::now() - start));
        start = Clock::now();
        std::size_t bytes = 0;
        for (auto& [panelId, views] : container.panels) bytes += views.terminalView->visibleText().size();
        pulls.push_back(ms(Clock::now() - start));
        start = Clock::now();
        for (auto& [panelId, views] : container.panels)
            for (long row = 0, rows = views.terminalView->visibleRows(); row < rows; ++row)
                bytes += views.terminalView->rowText(row).size();
        perRow.push_back(ms(Clock::now() - start));
        start = Clock::now();
        grid.services->updatePanelAgents(container.terminalShells());
        lookups.push_back(ms(Clock::now() - start));
        start = Clock::now();
        for (auto& [panelId, views] : container.panels) grid.services->updatePanelAgents({{panelId, views.terminalView->pid()}});
        perShell.push_back(ms(Clock::now() - start));
        start = Clock::now();
        for (auto& [panelId, views] : container.panels)
            bytes += kessa::app::oversight::AuditScanner::scan(views.terminalView->visibleText()).piiFindings.size();
        matching.push_back(ms(Clock::now() - start));
        std::printf("run %d: scan tick %.2f ms, screen pulls %.2f ms, row by row %.2f ms, agent lookups %.2f ms, "
                    "one a shell %.2f ms, matching %.2f ms (%zu bytes)\n",
                    r + 1, ticks.back(), pulls.back(), perRow.back(), lookups.back(), perShell.back(), matching.back(),
                    bytes);
    }
    std::printf("median over %d runs, %zu panes: scan tick %.2f ms; alone: pulls one a screen %.2f ms, one a row %.2f "
                "ms; agent lookups in one pass %.2f ms, one a shell %.2f ms; matching %.2f ms\n",
                runs, container.panels.size(), median(ticks), median(pulls), median(perRow), median(lookups),
                median(perShell), median(matching));
    return 0;
}
