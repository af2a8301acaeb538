// Time of CoreBridge::saveSession with every terminal's recent text, the unchanged save that
// writes nothing, and the restore of the same file at the next launch.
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
using kessa::app::controller::SplitOrientationDTO;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kTargetMs = 100;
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
    auto bridge = CoreBridge::create(std::nullopt, noFacade);

    std::map<std::string, std::string> texts;  // panel id -> text
    std::vector<std::string> panelIds;
    for (int t = 0; t < o.terminals; ++t) {
        if (t % kTerminalsPerWorkspace == 0)
            bridge->createWorkspace("bench " + std::to_string(t / kTerminalsPerWorkspace), home.path().string());
        else
            bridge->splitTerminal(t % 2 ? SplitOrientationDTO::horizontal : SplitOrientationDTO::vertical);
        const std::string id = *bridge->focusedPanelId();
        panelIds.push_back(id);
        texts[id] = terminalText(t, o);
    }
    bridge->setScrollbackProvider([&](const std::string& panelId) -> std::optional<std::string> {
        auto it = texts.find(panelId);
        if (it == texts.end()) return std::nullopt;
        return it->second;
    });

    bridge->saveSession();  // warm: folder made, allocator grown
    std::vector<double> changed, unchanged;
    for (int run = 0; run < o.runs; ++run) {
        std::string& text = texts[panelIds[static_cast<std::size_t>(run) % panelIds.size()]];
        text[0] = static_cast<char>('A' + run % 26);
        auto start = Clock::now();
        bridge->saveSession();
        changed.push_back(ms(Clock::now() - start));
        start = Clock::now();
        bridge->saveSession();
        unchanged.push_back(ms(Clock::now() - start));
    }
    const auto fileSize = std::filesystem::file_size(home.path() / ".config/kessa/session.json");

    auto fresh = CoreBridge::create(std::nullopt, noFacade);
    const auto start = Clock::now();
    const auto info = fresh->restoreSession();
    const double restoreMs = ms(Clock::now() - start);

    const Figures save = summarise(changed), skip = summarise(unchanged);
    std::printf("session file: %d terminals x %d lines x %d characters, %.1f MB, %llu workspaces\n", o.terminals,
                o.lines, o.width, static_cast<double>(fileSize) / 1e6,
                static_cast<unsigned long long>(info.workspaceCount));
    std::printf("save (changed):   best %.1f ms, median %.1f ms, worst %.1f ms over %d runs\n", save.best,
                save.median, save.worst, o.runs);
    std::printf("save (unchanged): best %.1f ms, median %.1f ms, worst %.1f ms\n", skip.best, skip.median, skip.worst);
    std::printf("restore:          %.1f ms\n", restoreMs);
    std::printf("target: a save under %.0f ms: %s (median)\n", kTargetMs, save.median < kTargetMs ? "met" : "missed");

    if (o.verify && fresh->panelScrollback() != texts) {
        std::fprintf(stderr, "session_bench: the restored texts differ from the saved ones\n");
        return 1;
    }
    return 0;
}
