// split_churn: what splitting a pane and closing it again leaves behind, over thousands of
// cycles. A window shows one workspace of one live shell; each cycle splits the pane (a new
// terminal, its shell started and its first frame painted) and closes the new pane (its shell
// ended, the next frame painted). Every E cycles it writes the audit log out, as the window's
// timer does, and prints the resident set, the heap bytes in use and the audit events held
// against the cycle count; at the end, the growth per cycle after the first E cycles (which fill
// caches once). A leak grows without end; a cache levels off. Each split is an audit event, and
// the log holds the last 10,000 in memory: until then some 0.6 KB a cycle is that log.
//   --cycles N (default 3000)   --every E (default 250)
// Exits 1 when the shells do not start.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "frame_timing.hpp"
#include "kessa/app/controller/audit_log.hpp"
#include "shell_grid.hpp"

using bench::runUntil;
using kessa::app::controller::SplitOrientationDTO;

namespace {

double residentMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Bytes the allocator has handed out and not had back, in MB.
double heapInUseMB() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
    int cycles = 3000, every = 250;
    for (int i = 1; i < argc; i += 2) {
        const std::string flag = argv[i];
        if (i + 1 < argc && flag == "--cycles") cycles = std::atoi(argv[i + 1]);
        else if (i + 1 < argc && flag == "--every") every = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "usage: split_churn [--cycles N] [--every E]\n");
            return 2;
        }
    }
    // startGridBench reads only its own two flags.
    int panes = 1, runs = 1;
    char* none[] = {argv[0], nullptr};
    if (cycles < 1 || every < 1 || !bench::startGridBench("split_churn", 1, none, panes, runs)) return 2;

    bench::ShellGrid grid(1280, 1000);
    auto& bridge = grid.bridge;
    auto* container = grid.grow(1);
    if (!container) {
        std::fprintf(stderr, "split_churn: the shell did not start\n");
        return 1;
    }
    const std::string first = bridge->workspaces().tree(grid.id)->allPanels().front().id;
    const auto painted = [&](const std::function<void()>& change) {
        change();
        bench::untilNextFrame(grid.window, [](const std::function<bool()>& done) { runUntil(done); });
    };

    const auto report = [&](int cycle) {
        std::printf("%6d  %11.2f  %14.2f  %12zu\n", cycle, residentMB(), heapInUseMB(),
                    bridge->auditLog().events().size());
        std::fflush(stdout);
    };
    std::printf("cycles  resident MB  heap in use MB  audit events\n");
    report(0);
    double baseResident = 0, baseHeap = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        bridge->setFocusedPanelId(first);
        painted([&] { bridge->splitTerminal(SplitOrientationDTO::horizontal); });
        // The new pane's shell runs before it goes, and is gone (ended and reaped) before the
        // next split, as a person's would be: cycles back to back would otherwise count the
        // shells still ending among what a cycle leaves.
        pid_t shell = -1;
        runUntil([&] {
            for (const auto& [panelId, views] : container->panels)
                if (panelId != first) {
                    if (!views.terminalView || !views.terminalView->isRunning()) return false;
                    shell = views.terminalView->pid();
                }
            return true;
        });
        painted([&] { bridge->closePane(); });
        runUntil([&] { return shell <= 0 || (::kill(shell, 0) != 0 && errno == ESRCH); }, std::chrono::seconds(10));
        if (cycle % every && cycle != cycles) continue;
        // The events go to their day file, and what the closed shells' ends leave to the next
        // turns is done, first.
        grid.services->flushAuditLog();
        const auto settled = bench::Clock::now() + std::chrono::milliseconds(100);
        runUntil([&] { return bench::Clock::now() >= settled; });
        report(cycle);
        if (cycle == every) baseResident = residentMB(), baseHeap = heapInUseMB();
    }
    if (cycles > every)
        std::printf("after the first %d cycles: %.2f KB resident and %.2f KB of heap a cycle\n", every,
                    (residentMB() - baseResident) * 1024 / (cycles - every),
                    (heapInUseMB() - baseHeap) * 1024 / (cycles - every));
    return container->panels.size() == 1 ? 0 : 1;
}
