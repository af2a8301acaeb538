// Time of one agent detection, as the metadata refresh makes it for every terminal on the main
// thread: one pass over /proc, then the command texts of the shell's descendants.
//
//   agent_detection_bench [--runs 200] [--verify]
//
// Measures a shell with an agent two levels down (node, then claude), the same shell without
// the agent, and the whole system below pid 1 (every process's text read: the worst case).
// --verify fails unless the agent is found; this is the smoke run that ctest does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kessa/app/oversight/agent_detection.hpp"
#include "process_tree.hpp"

using Clock = std::chrono::steady_clock;

namespace {

struct Timing {
    double median_ms = 0, best_ms = 0;
    std::string result;
};

Timing time_detection(std::int32_t pid, int runs) {
    std::vector<double> ms;
    Timing t;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        t.result = kessa::app::oversight::detectAgentForPids({pid});
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    t.median_ms = ms[ms.size() / 2];
    t.best_ms = ms.front();
    return t;
}

std::size_t process_count() {
    std::size_t n = 0;
    for (const auto& [parent, children] : kessa::base::proc::children_by_parent()) n += children.size();
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 200;
    bool verify = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--verify") verify = true;
        else {
            std::fprintf(stderr, "usage: agent_detection_bench [--runs 200] [--verify]\n");
            return 2;
        }
    }
    testing_support::TempHome home;

    testing_support::BinDir bin;
    bin.copy("node", "/bin/sh");
    bin.copy("claude", "/bin/sleep");
    bin.copy("vim", "/bin/sleep");
    testing_support::ProcessTree agent(R"("$0/node" -c '"$0/claude" 60 & wait' "$0" & wait)", bin.path());
    testing_support::ProcessTree idle(R"("$0/node" -c '"$0/vim" 60 & wait' "$0" & wait)", bin.path());
    if (agent.pid() <= 0 || idle.pid() <= 0 || !agent.wait_for({"node", "claude"}) || !idle.wait_for({"node", "vim"})) {
        std::fprintf(stderr, "agent_detection_bench: the process trees did not start\n");
        return 1;
    }

    std::printf("%zu processes on the system\n", process_count());
    const Timing found = time_detection(agent.pid(), runs);
    const Timing none = time_detection(idle.pid(), runs);
    const Timing all = time_detection(1, std::max(1, runs / 10));
    std::printf("shell with an agent two levels down: median %.3f ms, best %.3f ms (%s)\n", found.median_ms,
                found.best_ms, found.result.c_str());
    std::printf("shell without an agent:              median %.3f ms, best %.3f ms (%s)\n", none.median_ms,
                none.best_ms, none.result.c_str());
    std::printf("everything below pid 1:              median %.3f ms, best %.3f ms\n", all.median_ms, all.best_ms);
    if (verify && (found.result != "active:claude" || none.result != "idle")) {
        std::fprintf(stderr, "agent_detection_bench: wrong detection\n");
        return 1;
    }
    return 0;
}
