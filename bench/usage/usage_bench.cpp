// Throughput and peak memory of CostTracker::for_project_detailed on a synthetic journal set.
//
//   usage_bench [--size 1G] [--runs 3] [--verify] [--dir PATH] [--long-line 1G]
//
// Writes the set (to a temporary folder that is removed afterwards, or to PATH, which is kept),
// then scans it in a fresh child process so that its peak memory is the scan's alone: one scan
// to warm the page cache, then --runs timed scans, of which the best counts. --verify also reads
// the set the plain way (every file whole, every line parsed in full) and fails unless both give
// the same summary; this is the smoke test that ctest runs. --long-line adds a session whose first
// line is that long and holds a usage key: the scan skips it unread, so the peak memory shows
// that a line of any length costs none.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "journal_generator.hpp"
#include "journal_oracle.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/base/process.hpp"
#include "kessa/core/cost_tracker.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::uint64_t size = 64ull << 20;
    std::uint64_t long_line = 0;
    int runs = 3;
    bool verify = false;
    std::optional<fs::path> dir;
    std::optional<fs::path> scan_home;  // child mode
    std::string cwd;
};

const usage_bench::Usage kUsage{"usage_bench", "[--size 1G] [--runs 3] [--verify] [--dir PATH] [--long-line 1G]"};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) kUsage.fail(a + " needs a value");
            return argv[++i];
        };
        if (a == "--size") o.size = kUsage.size(value());
        else if (a == "--runs") o.runs = std::max(1, std::atoi(value().c_str()));
        else if (a == "--verify") o.verify = true;
        else if (a == "--long-line") o.long_line = kUsage.size(value());
        else if (a == "--dir") o.dir = value();
        else if (a == "--scan") o.scan_home = value();  // internal: the measuring child
        else if (a == "--cwd") o.cwd = value();
        else kUsage.fail("unknown argument " + a);
    }
    return o;
}


// The child: scans and prints "{best seconds} {mean seconds} {peak KiB} {KiB before the scan}".
int scan_child(const Options& o) {
    ::setenv("HOME", o.scan_home->c_str(), 1);
    const long baseline = usage_bench::peak_rss_kib();
    auto warm = kessa::core::CostTracker::for_project_detailed(o.cwd);
    double best = 1e300, total = 0;
    for (int r = 0; r < o.runs; ++r) {
        auto start = Clock::now();
        auto s = kessa::core::CostTracker::for_project_detailed(o.cwd);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!(s == warm)) return 1;
        best = std::min(best, seconds);
        total += seconds;
    }
    fmt::print("{} {} {} {}\n", best, total / o.runs, usage_bench::peak_rss_kib(), baseline);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    if (o.scan_home) return scan_child(o);

    const usage_bench::WorkFolder folder(o.dir, "kessa-usage-bench");
    if (!folder.ok()) kUsage.fail("cannot make a temporary folder");
    const fs::path home = folder.path() / "home";

    auto start = Clock::now();
    auto set = usage_bench::generate_journals(home, o.size, 1, o.long_line);
    const double gen_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double mb = static_cast<double>(set.scanned_bytes) / 1e6;
    fmt::print("journal set: {:.1f} MB in {} sessions, {} lines ({} with usage), written in {:.1f} s\n", mb,
               set.sessions, set.lines, set.usage_lines, gen_seconds);
    if (o.long_line)
        fmt::print("one line of {:.1f} MiB with a usage key among them\n", static_cast<double>(o.long_line) / (1 << 20));

    auto child = kessa::base::run_process({"/proc/self/exe", "--scan", home.string(), "--cwd", set.cwd, "--runs",
                                           std::to_string(o.runs)});
    double best = 0, mean = 0;
    long peak = 0, baseline = 0;
    if (!child || !child->success() ||
        std::sscanf(child->out.c_str(), "%lf %lf %ld %ld", &best, &mean, &peak, &baseline) != 4) {
        std::fprintf(stderr, "usage_bench: the scanning child failed\n");
        return 1;
    }
    fmt::print("scan: best {:.3f} s ({:.0f} MB/s), mean {:.3f} s ({:.0f} MB/s) over {} runs, one core\n", best,
               mb / best, mean, mb / mean, o.runs);
    fmt::print("peak memory of the scanning process: {:.1f} MiB ({:.1f} MiB before the first scan)\n",
               static_cast<double>(peak) / 1024, static_cast<double>(baseline) / 1024);

    if (!o.verify) return 0;
    ::setenv("HOME", home.c_str(), 1);
    auto fast = kessa::core::CostTracker::for_project_detailed(set.cwd);
    start = Clock::now();
    auto plain = testing_support::plain_project_summary(set.cwd);
    const double plain_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fmt::print("plain full parse: {:.3f} s ({:.0f} MB/s)\n", plain_seconds, mb / plain_seconds);
    const bool same = fast == plain && fast.sessions.size() == set.sessions && fast.alltime_output_tokens > 0;
    fmt::print("{}: {} sessions, {} input, {} output, {} cache read, {} cache write tokens, ${:.2f}\n",
               same ? "same result as the plain full parse" : "MISMATCH with the plain full parse",
               fast.sessions.size(), fast.alltime_input_tokens, fast.alltime_output_tokens,
               fast.alltime_cache_read_tokens, fast.alltime_cache_write_tokens, fast.alltime_cost_usd);
    return same ? 0 : 1;
}
