// sidebar_reload: how long the sidebar takes to show a refresh, from the call to the next painted
// frame. N workspaces (default 50), each with three folders in git work trees with uncommitted
// changes, four listening ports and a cost.
//   --workspaces N   --runs R (default 20)
// Prints every time and the medians of the in-place refresh (same ids, as every metadata tick)
// and of the full reload (an id changed: every row made anew), the latter to its first frame and
// to the frame that shows the last row made.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gdkmm/frameclock.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>

#include "frame_timing.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/ffi/kessa_bridge_protocol.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/views/sidebar_view.hpp"
#include "kessa/app/views/theme.hpp"
#include "kessa/base/process.hpp"
#include "kessa/core/cost_tracker.hpp"

namespace fs = std::filesystem;
using bench::median;
using bench::runUntil;
using bench::timeToFrame;

namespace {

bool git(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", dir.string()});
    auto result = kessa::base::run_process(args, {});
    return result && result->success();
}

// A work tree on its own branch with one uncommitted file.
void makeRepo(const fs::path& dir) {
    fs::create_directories(dir);
    git(dir, {"init", "-q", "-b", "feature/bench"});
    git(dir, {"-c", "user.name=bench", "-c", "user.email=bench@kessa.invalid", "commit", "-q", "--allow-empty", "-m", "start"});
    std::ofstream(dir / "file.txt") << "changed\n";
}

void writeJournal(const std::string& cwd) {
    const auto dir = kessa::core::default_claude_dir() / "projects" / kessa::core::project_folder_name(cwd);
    fs::create_directories(dir);
    std::ofstream(dir / "s.jsonl")
        << R"({"model":"claude-sonnet-4","inputTokens":400000,"timestamp":"2999-01-01T00:00:00Z"})" << "\n";
}

// Runs the main loop for `span`.
void idleFor(std::chrono::milliseconds span) {
    bool over = false;
    Glib::signal_timeout().connect_once([&] { over = true; }, static_cast<unsigned>(span.count()));
    runUntil([&] { return over; });
}

}  // namespace

int main(int argc, char** argv) {
    int count = 50, runs = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--workspaces") count = std::atoi(argv[i + 1]);
        else if (flag == "--runs") runs = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "usage: sidebar_reload [--workspaces N] [--runs R]\n");
            return 2;
        }
    }
    if (count < 1 || runs < 1 || !gtk_init_check()) {
        std::fprintf(stderr, "sidebar_reload: needs a display and positive counts\n");
        return 2;
    }
    Gtk::init_gtkmm_internals();
    kessa::app::views::KessaTheme::installStyle();

    const char* homeText = std::getenv("HOME");
    const fs::path home = homeText ? homeText : "/tmp";
    // The real oversight services: the cost scan feeds the rows' cost lines.
    auto bridge = kessa::app::controller::createCoreBridge(
        std::nullopt, {.facade = [](const auto&) { return std::unique_ptr<kessa::app::ffi::KessaBridgeProtocol>(); }});
    auto services = kessa::app::oversight::Services::create(bridge);
    for (int w = 0; w < count; ++w) {
        const fs::path root = home / fmt::format("ws{}", w);
        std::vector<fs::path> folders{root / "a", root / "b", root / "c"};
        for (const auto& folder : folders) makeRepo(folder);
        writeJournal(folders[0].string());
        const auto id = bridge->createWorkspace(fmt::format("workspace {}", w), folders[0].string()).id;
        bridge->splitTerminal(kessa::app::controller::SplitOrientationDTO::horizontal);
        bridge->splitTerminal(kessa::app::controller::SplitOrientationDTO::vertical);
        const auto panels = bridge->workspaces().tree(id)->allPanels();
        for (std::size_t p = 0; p < panels.size() && p < folders.size(); ++p)
            bridge->updatePanelCwd(id, panels[p].id, folders[p].string());
        bridge->updatePorts(id, {3000, 5173, 8000, 8080});
    }
    bridge->refreshGitInfoAsync();
    services->refreshCostCacheAsync();
    const auto last = bridge->workspaces().list().back();
    runUntil([&] {
        const auto locations = bridge->workspaces().panelLocations(last.id);
        return !locations.empty() && locations[0].gitBranch && bridge->costs().forDirectory(last.cwd).sessionCostUsd > 0;
    });

    Gtk::Window window;
    window.set_default_size(240, 1000);
    kessa::app::views::SidebarView sidebar(*bridge, bridge->stores());
    window.set_child(sidebar);
    window.present();
    runUntil([&] { return window.get_mapped(); });
    timeToFrame(window, [&] { sidebar.reloadWorkspaces(); });
    runUntil([&] { return !sidebar.rowWorkPending(); });

    std::vector<double> inPlace, full, every, turns;
    for (int r = 0; r < runs; ++r) {
        // Each timed change starts a while after the last frame, so the frame clock has no
        // refresh interval left to wait out.
        idleFor(std::chrono::milliseconds(50));
        inPlace.push_back(timeToFrame(window, [&] { sidebar.reloadWorkspaces(); }));
        // Close the last workspace and reopen it: both change the ids; the reopen's reload is
        // the one timed, with every workspace there.
        const auto closing = bridge->workspaces().list().back().id;
        bridge->closeWorkspace(closing);
        sidebar.reloadWorkspaces();
        runUntil([&] { return !sidebar.rowWorkPending(); });
        bridge->historyReopen(closing);
        idleFor(std::chrono::milliseconds(50));
        const auto start = bench::Clock::now();
        full.push_back(timeToFrame(window, [&] { sidebar.reloadWorkspaces(); }));
        // Rows below the list's bottom are made after that frame: the time until they are all
        // painted too, and nothing of the reload is left in the next measurement.
        turns.push_back(bench::ms(runUntil([&] { return !sidebar.rowWorkPending(); })));
        timeToFrame(window, [] {});
        every.push_back(bench::ms(bench::Clock::now() - start));
        std::printf("run %d: in place %.2f ms, full %.2f ms, every row painted %.2f ms (longest turn %.2f ms)\n", r + 1,
                    inPlace.back(), full.back(), every.back(), turns.back());
    }
    std::printf("median over %d runs, %d workspaces: in place %.2f ms, full %.2f ms, every row painted %.2f ms "
                "(longest turn meanwhile %.2f ms)\n",
                runs, count, median(inPlace), median(full), median(every), median(turns));
    window.unset_child();
    return 0;
}
