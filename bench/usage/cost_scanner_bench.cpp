// The incremental journal cost scan of the oversight services, on one core.
//
//   cost_scanner_bench [--size 1G] [--grow 100M] [--verify]
//
// Writes a synthetic journal set (bench/usage's generator) to a temporary HOME and measures, in a
// fresh child process pinned to one core (so its peak memory is the scan's own):
//   - the first refresh of the project (an empty file cache, the files in the page cache), and
//     beside it the core's scan of the same project, each the best of three fresh processes;
//   - a repeat refresh with nothing changed;
//   - a refresh after one journal grew by 1 MB;
//   - a repeat refresh over 1,000 unchanged journals;
//   - a journal growing 20 KB per tick, once at a tenth of --grow and once at --grow.
// --verify checks that the grown set's result equals a first refresh in another fresh process.
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "journal_generator.hpp"
#include "kessa/app/oversight/cost_scanner.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/base/process.hpp"
#include "kessa/core/cost_tracker.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kessa::app::oversight::CostScanner;

namespace {

const std::string kProject = "/home/dev/work/app";  // the generator's project
const std::string kMany = "/home/dev/many";
const std::string kGrow = "/home/dev/grow";

const usage_bench::Usage kUsage{"cost_scanner_bench", "[--size 1G] [--grow 100M] [--verify]"};


double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Processor time of this process: on a busy machine, what a scan costs without the waits.
double cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One refresh of `cwd`, timed.
double timed_refresh(const std::string& cwd, kessa::app::oversight::ProjectCostDTO* out = nullptr) {
    const auto start = Clock::now();
    auto r = CostScanner::projectCost(cwd, std::nullopt);
    const double s = seconds_since(start);
    if (out) *out = std::move(r);
    return s;
}

double best_of(int runs, const std::string& cwd) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) best = std::min(best, timed_refresh(cwd));
    return best;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

fs::path folder(const fs::path& home, const std::string& cwd) {
    std::string name = cwd;
    std::replace(name.begin(), name.end(), '/', '-');
    return home / ".claude/projects" / name;
}

std::uint64_t folder_bytes(const fs::path& dir) {
    std::uint64_t total = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".jsonl") total += e.file_size();
    return total;
}

// Journal text to append: whole lines of the project's own journals, at least `bytes` of them.
std::string donor_text(const fs::path& home, std::uint64_t bytes) {
    std::string text;
    for (const auto& e : fs::directory_iterator(folder(home, kProject))) {
        std::ifstream in(e.path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), {});
        if (text.size() > bytes && text.find('\n', bytes) != std::string::npos) break;
    }
    const auto end = text.find('\n', std::min<std::size_t>(bytes, text.size()));
    text.resize(end == std::string::npos ? text.size() : end + 1);
    return text;
}

void append(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::app | std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Keeps this process on the first processor it may use.
void pin_to_one_core() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        return;
    }
}

std::string fingerprint(const kessa::app::oversight::ProjectCostDTO& r) {
    return fmt::format("{} {} {} {} {} {:a}", r.sessionCount, r.alltimeInputTokens, r.alltimeOutputTokens,
                       r.alltimeCacheReadTokens, r.alltimeCacheWriteTokens, r.alltimeCostUsd);
}

// The measuring child: prints its figures; the last line is the grown set's fingerprint.
int measure(const fs::path& home, std::uint64_t grow) {
    pin_to_one_core();
    ::setenv("HOME", home.c_str(), 1);
    const double mb = static_cast<double>(folder_bytes(folder(home, kProject))) / 1e6;
    const std::string oneMiB = donor_text(home, 1 << 20);
    const std::string ticks = donor_text(home, 20 * 20 * 1024 + 1);
    const long baseline = usage_bench::reset_peak_rss_kib();

    const double first = timed_refresh(kProject);
    const auto cache = CostScanner::cacheStats();
    const long peak = usage_bench::peak_rss_kib();
    fmt::print("first refresh: {:.1f} MB in {:.3f} s: {:.0f} MB/s on one core\n", mb, first, mb / first);
    fmt::print("file cache: {} journals, {} entries, {:.2f} MiB; peak memory beyond the cache {:.1f} MiB\n",
               cache.files, cache.entries, static_cast<double>(cache.bytes) / (1 << 20),
               static_cast<double>(peak - baseline) / 1024 - static_cast<double>(cache.bytes) / (1 << 20));
    fmt::print("repeat refresh, nothing changed: {:.3f} ms\n", best_of(5, kProject) * 1e3);

    fs::path biggest;
    for (const auto& e : fs::directory_iterator(folder(home, kProject)))
        if (biggest.empty() || e.file_size() > fs::file_size(biggest)) biggest = e.path();
    append(biggest, oneMiB);
    kessa::app::oversight::ProjectCostDTO grown;
    const double grownSeconds = timed_refresh(kProject, &grown);
    fmt::print("refresh after one journal grew by {:.1f} MB: {:.3f} ms\n", static_cast<double>(oneMiB.size()) / 1e6,
               grownSeconds * 1e3);

    timed_refresh(kMany);
    fmt::print("repeat refresh over 1,000 unchanged journals: {:.3f} ms\n", best_of(5, kMany) * 1e3);

    const fs::path growing = folder(home, kGrow) / "s.jsonl";
    for (std::uint64_t size : {grow / 10, grow}) {
        while (fs::file_size(growing) < size) append(growing, donor_text(home, size - fs::file_size(growing)));
        timed_refresh(kGrow);
        std::vector<double> each;
        for (std::size_t i = 0; i < 20; ++i) {
            append(growing, std::string_view(ticks).substr(i * 20 * 1024, 20 * 1024));
            each.push_back(timed_refresh(kGrow));
        }
        fmt::print("a {:.1f} MB journal growing 20 KB per tick: {:.3f} ms per tick (median of 20)\n",
                   static_cast<double>(size) / 1e6, median(each) * 1e3);
    }
    fmt::print("{}\n", fingerprint(grown));
    return 0;
}

// The first refresh against the core's scan of the same project (which also reads the folders
// of the directory's ancestors: `core_bytes`), each in three fresh processes taken in turns. The
// best of each counts, by the clock and by processor time.
void compare_with_core(const fs::path& home, std::uint64_t core_bytes) {
    const double ours_mb = static_cast<double>(folder_bytes(folder(home, kProject))) / 1e6;
    const double core_mb = static_cast<double>(core_bytes) / 1e6;
    std::array<std::array<double, 2>, 2> best{{{1e300, 1e300}, {1e300, 1e300}}};  // [ours, core][wall, cpu]
    for (int i = 0; i < 6; ++i) {
        const bool core = (i % 2 == 1) == (i / 2 % 2 == 0);  // ours, core, core, ours, ours, core
        auto child = kessa::base::run_process({"/proc/self/exe", core ? "--core" : "--first", home.string()});
        if (!child || !child->success()) continue;
        double wall = 0, cpu = 0;
        if (std::sscanf(child->out.c_str(), "%lf %lf", &wall, &cpu) != 2) continue;
        auto& b = best[core ? 1 : 0];
        b[0] = std::min(b[0], wall);
        b[1] = std::min(b[1], cpu);
    }
    fmt::print("first refresh, best of 3 fresh processes: {:.0f} MB/s by the clock, {:.0f} MB/s of processor time\n",
               ours_mb / best[0][0], ours_mb / best[0][1]);
    fmt::print("the core's scan, the same way:            {:.0f} MB/s by the clock, {:.0f} MB/s of processor time\n",
               core_mb / best[1][0], core_mb / best[1][1]);
}

}  // namespace

int main(int argc, char** argv) {
    std::uint64_t size = 64ull << 20, grow = 100ull << 20;
    bool verify = false;
    std::optional<fs::path> child_home;
    std::string mode;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) kUsage.fail(a + " needs a value");
            return argv[++i];
        };
        if (a == "--size") size = kUsage.size(value());
        else if (a == "--grow") grow = kUsage.size(value());
        else if (a == "--verify") verify = true;
        else if (a == "--measure" || a == "--cold" || a == "--first" || a == "--core") mode = a, child_home = value();
        else kUsage.fail("unknown argument " + a);
    }
    if (mode == "--measure") return measure(*child_home, grow);
    if (mode == "--first" || mode == "--core") {
        pin_to_one_core();
        ::setenv("HOME", child_home->c_str(), 1);
        const auto wall = Clock::now();
        const double cpu = cpu_seconds();
        if (mode == "--first")
            CostScanner::projectCost(kProject, std::nullopt);
        else
            kessa::core::CostTracker::for_project_detailed(kProject);
        fmt::print("{} {}\n", seconds_since(wall), cpu_seconds() - cpu);
        return 0;
    }
    if (mode == "--cold") {
        ::setenv("HOME", child_home->c_str(), 1);
        fmt::print("{}\n", fingerprint(CostScanner::projectCost(kProject, std::nullopt)));
        return 0;
    }

    const usage_bench::WorkFolder work(std::nullopt, "kessa-cost-bench");
    if (!work.ok()) kUsage.fail("cannot make a temporary folder");
    const fs::path home = work.path() / "home";

    const auto set = usage_bench::generate_journals(home, size);
    // 1,000 small journals of another project, and the journal that grows.
    const std::string piece = donor_text(home, 16 * 1024);
    fs::create_directories(folder(home, kMany));
    for (int i = 0; i < 1000; ++i) std::ofstream(folder(home, kMany) / fmt::format("{:04}.jsonl", i)) << piece;
    fs::create_directories(folder(home, kGrow));
    std::ofstream(folder(home, kGrow) / "s.jsonl") << piece;
    // Into the page cache, as journals the agent just wrote are.
    for (const auto& e : fs::recursive_directory_iterator(home / ".claude"))
        if (e.is_regular_file()) std::ifstream(e.path(), std::ios::binary).ignore(std::numeric_limits<std::streamsize>::max());
    fmt::print("journal set: {} sessions, {} lines ({} with usage)\n", set.sessions, set.lines, set.usage_lines);

    compare_with_core(home, set.scanned_bytes);

    auto run = kessa::base::run_process({"/proc/self/exe", "--measure", home.string(), "--grow", std::to_string(grow)});
    if (!run || !run->success()) {
        std::fprintf(stderr, "cost_scanner_bench: the measuring child failed\n%s", run ? run->err.c_str() : "");
        return 1;
    }
    auto lines = run->out;
    const auto last = lines.rfind('\n', lines.size() - 2);
    const std::string grown = lines.substr(last + 1, lines.size() - last - 2);
    std::fputs(lines.substr(0, last + 1).c_str(), stdout);
    if (!verify) return 0;
    auto cold = kessa::base::run_process({"/proc/self/exe", "--cold", home.string()});
    const bool same = cold && cold->success() && cold->out == grown + "\n";
    fmt::print("{}: {}\n", same ? "the grown set equals a first refresh" : "MISMATCH with a first refresh", grown);
    return same ? 0 : 1;
}
