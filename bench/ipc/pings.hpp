#pragma once
// Pings timed on a connection of their own, for the benchmarks that watch a main loop through its
// socket: each answer's wait, and the figures against a goal.
#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

struct Ping {
    double at, wait;  // seconds since a start the benchmark chooses, milliseconds to the answer
};

inline double ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct PingFigures {
    Ping longest;
    double p99;  // milliseconds
    long over;   // how many waited longer than the goal
};

// `pings` holds one at least.
inline PingFigures pingFigures(const std::vector<Ping>& pings, double goalMs) {
    std::vector<Ping> longest = pings;
    std::sort(longest.begin(), longest.end(), [](const Ping& a, const Ping& b) { return a.wait > b.wait; });
    const auto over = std::count_if(pings.begin(), pings.end(), [&](const Ping& p) { return p.wait > goalMs; });
    return {longest.front(), longest[longest.size() / 100].wait, static_cast<long>(over)};
}

}  // namespace bench
