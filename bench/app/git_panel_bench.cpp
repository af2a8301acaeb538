// git_panel_bench: the git changes panel over a real repository with N changed files (default
// 2,000) in nested folders. Times "Refresh" up to the painted frame that shows the new rows, the
// longest main-loop turn meanwhile (the main thread's part), and the three git runs of a load
// alone, one after another as the worker runs them.
//   --files N   --runs R (default 5)   --verify (checks what shows; the smoke run ctest does)
// On the shared 8-core machine (load average about 6), 2,000 files, a 745 KB diff, 5 runs: git
// alone median 688 ms, "Refresh" to the painted rows 614 ms (within the noise of git alone; goal
// 1.2x), the whole diff in the view after 1,140 ms, the longest main-loop turn median 9.8 ms (at
// most 15.6; goal 16 ms).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include "frame_timing.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/ffi/kessa_bridge_protocol.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/panels/git_diff_panel.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/theme.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/process.hpp"

namespace fs = std::filesystem;
using kessa::app::panels::GitDiffPanel;
using bench::Clock;
using bench::median;
using bench::ms;
using bench::msList;

namespace {

Clock::duration timed(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return Clock::now() - start;
}

// Runs the main loop until `done`, without blocking in it (a blocked wait for the worker is no
// main-thread work): gives the longest turn that dispatched something.
Clock::duration dispatchUntil(const std::function<bool()>& done) {
    auto context = Glib::MainContext::get_default();
    Clock::duration longest{};
    const auto limit = Clock::now() + std::chrono::seconds(120);
    while (!done() && Clock::now() < limit) {
        const auto start = Clock::now();
        if (context->iteration(false))
            longest = std::max(longest, Clock::now() - start);
        else
            g_usleep(200);
    }
    return longest;
}

void git(const fs::path& repo, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/git", "-C", repo.string(), "-c", "user.name=Bench", "-c",
                               "user.email=bench@kessa.invalid"});
    auto result = kessa::base::run_process(args);
    if (!result || !result->success()) {
        std::fprintf(stderr, "git %s failed\n", args[7].c_str());
        std::exit(1);
    }
}

// N files of ten lines in folders three deep, committed, then one line of each changed.
void makeRepository(const fs::path& repo, std::size_t files) {
    fs::create_directories(repo);
    git(repo, {"init", "-q", "-b", "main"});
    auto write = [&](bool changed) {
        for (std::size_t i = 0; i < files; ++i) {
            const fs::path file = repo / fmt::format("pkg{}/mod{}/part{}/file{}.txt", i % 10, i % 7, i % 3, i);
            std::string text;
            for (int line = 0; line < 10; ++line)
                text += changed && line == 4 ? fmt::format("changed line {} of {}\n", line, i)
                                             : fmt::format("line {} of file {}\n", line, i);
            fs::create_directories(file.parent_path());
            if (!kessa::base::write_file_atomic(file, text, 0644)) std::exit(1);
        }
    };
    write(false);
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "files"});
    write(true);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t files = 2000;
    int runs = 5;
    bool verify = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--files" && i + 1 < argc) files = std::stoul(argv[++i]);
        else if (arg == "--runs" && i + 1 < argc) runs = std::stoi(argv[++i]);
        else if (arg == "--verify") verify = true;
        else {
            std::fprintf(stderr, "usage: %s [--files N] [--runs R] [--verify]\n", argv[0]);
            return 2;
        }
    }
    gtk_init();
    Gtk::init_gtkmm_internals();
    kessa::app::views::KessaTheme::installStyle();
    kessa::app::views::registerIcons();
    const fs::path repo = fs::temp_directory_path() / fmt::format("kessa-git-bench-{}", ::getpid());
    makeRepository(repo, files);

    auto bridge = kessa::app::controller::createCoreBridge(
        std::nullopt, {.facade = [](const auto&) { return std::unique_ptr<kessa::app::ffi::KessaBridgeProtocol>(); }});
    auto services = kessa::app::oversight::Services::create(bridge);
    bridge->createWorkspace("bench", repo.string());
    Gtk::Window window;
    window.set_default_size(360, 900);
    GitDiffPanel panel({services, nullptr});
    window.set_child(panel);
    window.present();
    bench::runUntil([&] { return window.get_mapped() && panel.settled(); }, std::chrono::seconds(120));

    // One "Refresh": to the first frame painted after the rows were set, then on until the whole
    // diff is in the view. Gives both times and the longest main-loop turn of the two stretches.
    struct Load {
        double shown, filled, longestTurn;
    };
    auto load = [&] {
        const std::size_t before = panel.loadsShown();
        const auto start = Clock::now();
        Clock::duration longest = timed([&] { panel.refreshClicked(); });
        longest = std::max(longest, dispatchUntil([&] { return panel.loadsShown() > before; }));
        bench::untilNextFrame(window, [&](const std::function<bool()>& painted) {
            longest = std::max(longest, dispatchUntil(painted));
        });
        const double shown = ms(Clock::now() - start);
        longest = std::max(longest, dispatchUntil([&] { return panel.settled(); }));
        return Load{shown, ms(Clock::now() - start), ms(longest)};
    };
    load();  // the first load after the window was shown made the row widgets and loaded fonts

    const kessa::app::controller::GitRunner runner;
    std::vector<double> alone, whole, filled, turns;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const std::string root = GitDiffPanel::runGit(runner, {"rev-parse", "--show-toplevel"}, repo.string());
        GitDiffPanel::runGit(runner, {"diff", "--name-status"}, repo.string());
        GitDiffPanel::runGit(runner, {"diff"}, repo.string());
        alone.push_back(ms(Clock::now() - start));
        if (root.empty()) std::fprintf(stderr, "no repository root\n");

        const Load measured = load();
        whole.push_back(measured.shown);
        filled.push_back(measured.filled);
        turns.push_back(measured.longestTurn);
    }
    const std::size_t diffBytes = panel.diffText().size();
    std::printf("%zu changed files, %zu tree rows, diff of %zu bytes\n", panel.diffFiles().size(),
                panel.treeRows().size(), diffBytes);
    std::printf("three git runs alone: %sms, median %.1f ms\n", msList(alone).c_str(), median(alone));
    std::printf("\"Refresh\" to the painted rows: %sms, median %.1f ms (goal: 1.2 x the git runs = %.1f ms)\n",
                msList(whole).c_str(), median(whole), 1.2 * median(alone));
    std::printf("to the whole diff in the view: %sms, median %.1f ms\n", msList(filled).c_str(), median(filled));
    std::printf("longest main-loop turn of a load: %sms, median %.1f ms (goal: 16 ms)\n", msList(turns).c_str(),
                median(turns));

    int status = 0;
    if (verify) {
        const std::string expected = fmt::format("{} files (+0 ~{} -0)", files, files);
        if (panel.statusLabel().get_text().raw() != expected || panel.diffFiles().size() != files ||
            panel.treeRows().size() <= files || panel.diffText().find("+changed line 4 of 0") == std::string::npos) {
            std::fprintf(stderr, "verify: status \"%s\" (want \"%s\"), %zu rows\n", panel.statusLabel().get_text().c_str(),
                         expected.c_str(), panel.treeRows().size());
            status = 1;
        } else {
            std::printf("verify: ok\n");
        }
    }
    std::error_code error;
    fs::remove_all(repo, error);
    return status;
}
