// session_save: the main loop's part of the timer's session save (CoreBridge::saveSessionAsync) in a
// window's workspace view, where the terminals' texts are read: the longest turn of the loop the
// save takes (it reads a few milliseconds of texts a turn), and its main-thread time in all.
//   --terminals T --lines L --width C   T live terminals (five to a workspace), each fed L lines
//                                       of C characters (default 20 x 5,000 x 120)
//   --workspaces W                      then W workspaces of one terminal each, most never shown
//                                       (default 8,000)
//   --runs R                            saves timed in each case (default 5)
// The terminals are timed twice: with new output in every one since the last save, which has each
// one's text read again, and with none, which keeps what the last save read.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>
#include <vte/vte.h>

#include "frame_timing.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/ffi/kessa_bridge_protocol.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/views/split_container.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/terminal_view.hpp"
#include "kessa/app/views/theme.hpp"
#include "kessa/app/views/workspace_view.hpp"

using bench::Clock;
using bench::median;
using bench::ms;
using bench::msList;
using bench::runUntil;
using kessa::app::controller::CoreBridge;
using kessa::app::controller::SplitOrientationDTO;
using kessa::app::views::WorkspaceView;

namespace {

struct Options {
    int terminals = 20, lines = 5000, width = 120, workspaces = 8000, runs = 5;
};

// A controller without the core facade and the oversight services over it.
std::shared_ptr<kessa::app::oversight::Services> newServices() {
    return kessa::app::oversight::Services::create(kessa::app::controller::createCoreBridge(
        std::nullopt, {.facade = [](const auto&) { return std::unique_ptr<kessa::app::ffi::KessaBridgeProtocol>(); }}));
}

// Each save waited out before the next: the longest turn of the main loop from the call until the
// save is handed to its writer, and the main thread's CPU time over those turns in all, which
// other work on a busy machine does not inflate.
struct Times {
    std::vector<double> turn, cpu;
    void add(const Times& more) {
        turn.insert(turn.end(), more.turn.begin(), more.turn.end());
        cpu.insert(cpu.end(), more.cpu.begin(), more.cpu.end());
    }
    std::string text() const {
        return "longest turn " + msList(turn) +
               fmt::format("-> median {:.1f} ms (main-thread CPU in all {:.1f} ms)", median(turn), median(cpu));
    }
};

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

Times timeSaves(CoreBridge& bridge, int runs) {
    Times times;
    auto context = Glib::MainContext::get_default();
    for (int r = 0; r < runs; ++r) {
        runUntil([&] { return !context->pending(); }, std::chrono::seconds(5));
        bool done = false;
        const double cpuStart = threadCpuMs();
        auto start = Clock::now();
        bridge.saveSessionAsync([&](const std::optional<std::string>& error) {
            if (error) std::fprintf(stderr, "session_save: %s\n", error->c_str());
            done = true;
        });
        double longest = ms(Clock::now() - start);
        // Every turn until the write is done, the time waiting for events left out.
        while (!done) {
            start = Clock::now();
            if (context->iteration(false))
                longest = std::max(longest, ms(Clock::now() - start));
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        times.cpu.push_back(threadCpuMs() - cpuStart);
        times.turn.push_back(longest);
    }
    return times;
}

std::string terminalLines(int terminal, const Options& o) {
    std::string text;
    for (int line = 0; line < o.lines; ++line) {
        std::string row = std::to_string(terminal) + ":" + std::to_string(line) + " ";
        while (row.size() < static_cast<std::size_t>(o.width)) row += "build output ";
        row.resize(static_cast<std::size_t>(o.width));
        text += row + "\r\n";
    }
    return text;
}

int fullTerminals(const Options& o) {
    auto services = newServices();
    auto bridge = services->bridge();
    Gtk::Window window;
    window.set_default_size(1280, 1000);
    WorkspaceView view(services, bridge->stores());
    window.set_child(view);
    window.present();
    runUntil([&] { return window.get_mapped(); });
    bridge->setConfigValue("scrollback-limit", std::to_string(o.lines + 1000));

    std::vector<kessa::app::views::KessaTerminalView*> terminals;
    for (int t = 0; t < o.terminals; ++t) {
        if (t % 5 == 0) bridge->createWorkspace("bench " + std::to_string(t / 5), "/");
        else bridge->splitTerminal(t % 2 ? SplitOrientationDTO::horizontal : SplitOrientationDTO::vertical);
        auto& views = view.activeContainer()->panels.at(*bridge->workspaces().focusedPanelId());
        if (!views.terminalView) {
            std::fprintf(stderr, "session_save: no terminal made\n");
            return 1;
        }
        views.terminalView->feed(terminalLines(t, o));
        // A blinking cursor redraws the window now and then: frames that are no part of a save.
        vte_terminal_set_cursor_blink_mode(views.terminalView->vte(), VTE_CURSOR_BLINK_OFF);
        terminals.push_back(views.terminalView.get());
    }
    // The terminal takes fed text in a bit at a time on the main loop: timed before it has all of
    // it, the saves would read a fraction of the lines.
    const auto rows = [](kessa::app::views::KessaTerminalView* terminal) {
        GtkAdjustment* a = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(terminal->vte()));
        return static_cast<long>(gtk_adjustment_get_upper(a) - gtk_adjustment_get_lower(a));
    };
    runUntil([&] {
        return std::all_of(terminals.begin(), terminals.end(), [&](auto* t) { return rows(t) >= o.lines; });
    }, std::chrono::seconds(120));
    for (auto* terminal : terminals)
        if (rows(terminal) < o.lines) {
            std::fprintf(stderr, "session_save: a terminal holds %ld of its %d lines\n", rows(terminal), o.lines);
            return 1;
        }

    // Every terminal with new output since the last save: each one's text is read again.
    Times changed;
    for (int r = 0; r < o.runs; ++r) {
        const std::string line = "change " + std::to_string(r);
        // Ended by a line feed: the shell redraws its prompt on the cursor's line (after a resize,
        // say), which would wipe a line left unfinished there.
        for (auto* terminal : terminals) terminal->feed("\r\n" + line + "\r\n");
        runUntil([&] {
            return std::all_of(terminals.begin(), terminals.end(), [&](auto* t) {
                return t->bufferText().find(line) != std::string::npos;
            });
        });
        changed.add(timeSaves(*bridge, 1));
    }
    // Nothing new anywhere: what was read last time is kept.
    const auto idle = timeSaves(*bridge, o.runs);
    std::printf("%d terminals x %d lines, all changed: save on the main loop %s\n", o.terminals, o.lines,
                changed.text().c_str());
    std::printf("%d terminals x %d lines, none changed: save on the main loop %s\n", o.terminals, o.lines,
                idle.text().c_str());
    window.unset_child();
    return 0;
}

int manyWorkspaces(const Options& o) {
    auto services = newServices();
    auto bridge = services->bridge();
    for (int w = 0; w < o.workspaces; ++w) bridge->createWorkspace("bench " + std::to_string(w), "/");
    WorkspaceView view(services, bridge->stores());
    view.rebuildFromBridge();

    const auto times = timeSaves(*bridge, o.runs);
    std::printf("%d workspaces: save on the main loop %s\n", o.workspaces, times.text().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (flag == "--terminals") o.terminals = value;
        else if (flag == "--lines") o.lines = value;
        else if (flag == "--width") o.width = value;
        else if (flag == "--workspaces") o.workspaces = value;
        else if (flag == "--runs") o.runs = value;
        else {
            std::fprintf(stderr, "usage: session_save [--terminals T] [--lines L] [--width C] [--workspaces W] [--runs R]\n");
            return 2;
        }
    }
    if (o.terminals < 1 || o.lines < 1 || o.width < 8 || o.workspaces < 1 || o.runs < 1 || !gtk_init_check()) {
        std::fprintf(stderr, "session_save: needs a display and positive counts\n");
        return 2;
    }
    Gtk::init_gtkmm_internals();
    kessa::app::views::KessaTheme::installStyle();
    kessa::app::views::registerIcons();
    if (int failed = fullTerminals(o)) return failed;
    return manyWorkspaces(o);
}
