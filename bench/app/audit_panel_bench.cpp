// audit_panel_bench: the audit panel over N events (default 100,000) in seven day files, range
// "7d". Times, on the main thread, showing a range's events (what reload() does there once the
// worker has read the files) up to the next painted frame, and one search keystroke: its handler
// and the longest main-loop turn while the incremental filter works through the list.
//   --events N   --runs R (default 5)   --verify (checks what shows; the smoke run ctest does)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gdkmm/frameclock.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/filterlistmodel.h>
#include <gtkmm/init.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/window.h>

#include "frame_timing.hpp"
#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/ffi/kessa_bridge_protocol.hpp"
#include "kessa/app/oversight/audit_day_files.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/panels/audit_panel.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/theme.hpp"
#include "kessa/base/time.hpp"

namespace oversight = kessa::app::oversight;
using kessa::app::panels::AuditPanel;
using kessa::app::panels::Day;
using bench::Clock;
using bench::median;
using bench::ms;
using bench::msList;

namespace {

// The first 7d load reads 100,000 events on a worker: allow it two minutes.
Clock::duration runUntil(const std::function<bool()>& done) { return bench::runUntil(done, std::chrono::seconds(120)); }

// Waits for the end of the next frame the window paints.
void nextFrame(Gtk::Window& window) {
    // Hands the frame wait this bench's own runUntil, so the two-minute limit holds here too; the
    // duration it returns is not needed.
    bench::untilNextFrame(window, [](const std::function<bool()>& done) { runUntil(done); });
}

// Deals events out round-robin: event i goes i % 7 days back, and each tenth is a queue event. As
// 7 and 10 share no factor, the queue events spread over all seven files instead of gathering in
// one, and the search has matches throughout the range. The count of queue events is what --verify
// later expects, so the two must change together.
void writeDayFiles(std::size_t count) {
    const Day today = oversight::localDay(kessa::base::now_utc());
    std::vector<std::string> files(7);
    for (std::size_t i = 0; i < count; ++i) {
        const int day = static_cast<int>(i % 7);
        const bool queue = i % 10 == 0;
        auto event = kessa::app::controller::makeAuditEvent(
            queue ? "QueueTaskSubmitted" : "CommandExecuted", i % 5 == 0 ? kessa::app::controller::AuditSeverityDTO::warning
                                                                          : kessa::app::controller::AuditSeverityDTO::info,
            "WS-BENCH", std::nullopt, queue ? "Queue task submitted" : fmt::format("ran command number {} in /src", i),
            {{"n", i}});
        const Day date{std::chrono::sys_days(today) - std::chrono::days(day)};
        // The offset stays below 80,000 s, less than even a 23-hour day of 82,800 s, so the clock
        // change in spring cannot push an event into the next day's file.
        event.timestamp = kessa::base::format_rfc3339(oversight::startOfLocalDay(date) + std::chrono::seconds(i % 80000));
        files[static_cast<std::size_t>(day)] += oversight::auditLine(event);
    }
    // Each day's lines were gathered in memory, so a file takes one append rather than one for
    // each event.
    for (int day = 0; day < 7; ++day) {
        const Day date{std::chrono::sys_days(today) - std::chrono::days(day)};
        if (!oversight::appendToDayFile(oversight::auditFilePath(date), files[static_cast<std::size_t>(day)], false)) {
            std::fprintf(stderr, "cannot write the day files\n");
            std::exit(1);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t events = 100000;
    int runs = 5;
    bool verify = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--events" && i + 1 < argc) events = std::stoul(argv[++i]);
        else if (arg == "--runs" && i + 1 < argc) runs = std::stoi(argv[++i]);
        else if (arg == "--verify") verify = true;
        else {
            std::fprintf(stderr, "usage: %s [--events N] [--runs R] [--verify]\n", argv[0]);
            return 2;
        }
    }
    // There is no Gtk::Application here to set up the toolkit, so GTK and then gtkmm's wrappers
    // are initialised by hand before any widget is made.
    gtk_init();
    Gtk::init_gtkmm_internals();
    kessa::app::views::KessaTheme::installStyle();
    kessa::app::views::registerIcons();
    writeDayFiles(events);

    // The facade factory returns a null pointer: the panel needs services to be built, but the
    // bench supplies no protocol object behind them.
    auto bridge = kessa::app::controller::createCoreBridge(
        std::nullopt, {.facade = [](const auto&) { return std::unique_ptr<kessa::app::ffi::KessaBridgeProtocol>(); }});
    auto services = oversight::Services::create(bridge);
    Gtk::Window window;
    window.set_default_size(360, 900);
    AuditPanel panel({services, nullptr});
    window.set_child(panel);
    window.present();
    // Window start-up and the panel's opening load finish here, which keeps their cost out of the
    // first timing.
    runUntil([&] { return window.get_mapped() && panel.settled(); });

    const auto readStart = Clock::now();
    panel.dateRangeChanged(AuditPanel::Range::sevenDays);
    runUntil([&] { return panel.settled(); });
    const double firstLoad = ms(Clock::now() - readStart);
    const Day to = panel.toDay(), from = panel.fromDay();
    // Reads the same days again, with the bounds taken from the panel, to hold a copy of the
    // events. The timed shows below can then leave file reading out.
    const AuditPanel::Events loaded = AuditPanel::readRange(oversight::auditLogDirectory(), from, to);
    std::printf("events in seven day files: %zu; first \"7d\" load with the worker's read: %.1f ms\n",
                loaded.events.size(), firstLoad);

    std::vector<double> shows, handlers, turns;
    for (int run = 0; run < runs; ++run) {
        // Back to a small list, so that the next show replaces it.
        panel.dateRangeChanged(AuditPanel::Range::today);
        runUntil([&] { return panel.settled(); });
        // Lets the small list be painted before the clock starts; otherwise its pending frame
        // could be taken for the one that shows the full range.
        nextFrame(window);
        // Copied outside the timed stretch, since showEvents is given the list by move and
        // `loaded` must stay whole for the next run.
        AuditPanel::Events copy = loaded;
        const auto start = Clock::now();
        panel.showEvents(std::move(copy));
        nextFrame(window);
        shows.push_back(ms(Clock::now() - start));

        const auto typed = Clock::now();
        // Either text finds the queue events and no command event, whose message has no such word,
        // so every run filters down to the same rows.
        panel.searchField().set_text(run % 2 ? "queu" : "queue");
        handlers.push_back(ms(Clock::now() - typed));
        // This is the longest single turn of the main loop, not the whole time of filtering: a
        // long filter split into short turns still gives a small figure.
        turns.push_back(ms(runUntil([&] { return panel.settled(); })));
        nextFrame(window);
        // Clears the filter and waits for it, untimed, so that the next run does not show its
        // events under an old search.
        panel.searchField().set_text("");
        runUntil([&] { return panel.settled(); });
    }
    std::printf("show %zu events to the painted frame: %sms, median %.1f ms (goal: 50 ms)\n", loaded.events.size(),
                msList(shows).c_str(), median(shows));
    std::printf("search keystroke handler: %sms, median %.2f ms\n", msList(handlers).c_str(), median(handlers));
    std::printf("longest main-loop turn while filtering: %sms, median %.1f ms (goal: 16 ms)\n", msList(turns).c_str(),
                median(turns));

    if (verify) {
        panel.searchField().set_text("queue");
        runUntil([&] { return panel.settled(); });
        const std::size_t found = panel.filterModel()->get_n_items();
        // One event in ten rounded up, because event 0 is a queue event too: 15 events hold
        // numbers 0 and 10, and (15 + 9) / 10 = 2.
        const std::size_t expected = (events + 9) / 10;
        if (loaded.events.size() != events || found != expected) {
            std::fprintf(stderr, "verify: %zu events read (want %zu), search found %zu (want %zu)\n",
                         loaded.events.size(), events, found, expected);
            return 1;
        }
        std::printf("verify: ok\n");
    }
    return 0;
}
