// Time of the timer's session save (CoreBridge::saveSessionAsync) with every terminal's recent
// text: the part on the main loop (taking the state) apart from the whole save (serialising and
// writing on a worker); the unchanged save that writes nothing; the restore of the same file at
// the next launch.
//
//   session_bench [--terminals 20] [--lines 5000] [--width 120] [--runs 10] [--verify]
//
// Runs in a temporary HOME that is removed afterwards. Terminals are spread over workspaces of
// five panes each. Every timed save changes one character of one text, so each one writes; the
// file is flushed to disk as every save is. --verify fails unless the restore gives back every
// text exactly; this is the smoke test that ctest runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <glibmm/main.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/ffi/kessa_bridge_protocol.hpp"
#include "temp_home.hpp"

using kessa::app::controller::CoreBridge;
using kessa::app::controller::createCoreBridge;
using kessa::app::controller::SplitOrientationDTO;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kTargetMs = 100;      // the whole save
constexpr double kLoopTargetMs = 5;    // its part on the main loop
constexpr int kTerminalsPerWorkspace = 5;

struct Options {
    int terminals = 20;
    int lines = 5000;
    int width = 120;
    int runs = 10;
    bool verify = false;
};

[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr,
                 "session_bench: %s\nusage: session_bench [--terminals 20] [--lines 5000] [--width 120] [--runs 10] "
                 "[--verify]\n",
                 message.c_str());
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto number = [&]() {
            if (i + 1 >= argc) usageError(arg + " needs a number");
            const int n = std::atoi(argv[++i]);
            if (n <= 0) usageError("bad number for " + arg);
            return n;
        };
        if (arg == "--terminals") o.terminals = number();
        else if (arg == "--lines") o.lines = number();
        else if (arg == "--width") o.width = number();
        else if (arg == "--runs") o.runs = number();
        else if (arg == "--verify") o.verify = true;
        else usageError("unknown option " + arg);
    }
    return o;
}

// Build and test output as a terminal shows it: mostly ASCII, some quotes and backslashes that
// need escaping, now and then a line with characters outside ASCII.
std::string terminalText(int terminal, const Options& o) {
    static const std::string words[] = {"cc", "-O2", "src/main.cpp", "\"quoted\"", "C:\\path", "ok", "warning:", "42"};
    std::string text;
    text.reserve(static_cast<std::size_t>(o.lines) * static_cast<std::size_t>(o.width + 1));
    for (int line = 0; line < o.lines; ++line) {
        std::string row = std::to_string(terminal) + ":" + std::to_string(line) + " ";
        if (line % 10 == 0) row += "\xE2\x9C\x93 done \xE2\x80\x94 ";
        for (std::size_t w = static_cast<std::size_t>(line); row.size() < static_cast<std::size_t>(o.width); ++w)
            row += words[w % std::size(words)] + " ";
        row.resize(static_cast<std::size_t>(o.width));
        text += row;
        text += '\n';
    }
    return text;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
    double best, median, worst;
};

Figures summarise(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2], times.back()};
}

std::unique_ptr<kessa::app::ffi::KessaBridgeProtocol> noFacade(const std::optional<std::string>&) { return nullptr; }

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    testing_support::TempHome home;
    auto bridge = createCoreBridge(std::nullopt, {.facade = noFacade});

    std::map<std::string, std::string> texts;  // panel id -> text
    std::vector<std::string> panelIds;
    for (int t = 0; t < o.terminals; ++t) {
        if (t % kTerminalsPerWorkspace == 0)
            bridge->createWorkspace("bench " + std::to_string(t / kTerminalsPerWorkspace), home.path().string());
        else
            bridge->splitTerminal(t % 2 ? SplitOrientationDTO::horizontal : SplitOrientationDTO::vertical);
        const std::string id = *bridge->workspaces().focusedPanelId();
        panelIds.push_back(id);
        texts[id] = terminalText(t, o);
    }
    bridge->setScrollbackProvider([&](const std::string&, const std::string& panelId) -> std::optional<std::string> {
        auto it = texts.find(panelId);
        if (it == texts.end()) return std::nullopt;
        return it->second;
    });

    // One timer save: the time the main loop spends in the call, and the time until the write
    // is done and its completion has run on the loop.
    auto timedSave = [&](std::vector<double>& onLoop, std::vector<double>& whole) {
        auto loop = Glib::MainLoop::create();
        bool failed = false;
        const auto start = Clock::now();
        bridge->saveSessionAsync([&](const std::optional<std::string>& error) {
            failed = error.has_value();
            loop->quit();
        });
        onLoop.push_back(ms(Clock::now() - start));
        loop->run();
        whole.push_back(ms(Clock::now() - start));
        if (failed) {
            std::fprintf(stderr, "session_bench: a save failed\n");
            std::exit(1);
        }
    };
    bridge->saveSession();  // warm: folder made, allocator grown
    std::vector<double> changedLoop, changed, unchangedLoop, unchanged;
    for (int run = 0; run < o.runs; ++run) {
        std::string& text = texts[panelIds[static_cast<std::size_t>(run) % panelIds.size()]];
        text[0] = static_cast<char>('A' + run % 26);
        timedSave(changedLoop, changed);
        timedSave(unchangedLoop, unchanged);
    }
    const auto fileSize = std::filesystem::file_size(home.path() / ".config/kessa/session.json");

    auto fresh = createCoreBridge(std::nullopt, {.facade = noFacade});
    const auto start = Clock::now();
    const auto info = fresh->restoreSession();
    const double restoreMs = ms(Clock::now() - start);

    const Figures save = summarise(changed), skip = summarise(unchanged);
    const Figures saveLoop = summarise(changedLoop), skipLoop = summarise(unchangedLoop);
    std::printf("session file: %d terminals x %d lines x %d characters, %.1f MB, %llu workspaces\n", o.terminals,
                o.lines, o.width, static_cast<double>(fileSize) / 1e6,
                static_cast<unsigned long long>(info.workspaceCount));
    auto line = [](const char* what, const Figures& f) {
        std::printf("%-30s best %.1f ms, median %.1f ms, worst %.1f ms\n", what, f.best, f.median, f.worst);
    };
    std::printf("over %d runs each:\n", o.runs);
    line("save (changed), on the loop:", saveLoop);
    line("save (changed), in all:", save);
    line("save (unchanged), on the loop:", skipLoop);
    line("save (unchanged), in all:", skip);
    std::printf("restore:                       %.1f ms\n", restoreMs);
    std::printf("target: a save under %.0f ms: %s (median)\n", kTargetMs, save.median < kTargetMs ? "met" : "missed");
    std::printf("target: at most %.0f ms on the loop: %s (median)\n", kLoopTargetMs,
                saveLoop.median <= kLoopTargetMs ? "met" : "missed");

    if (o.verify && fresh->workspaces().savedScrollback() != texts) {
        std::fprintf(stderr, "session_bench: the restored texts differ from the saved ones\n");
        return 1;
    }
    return 0;
}
