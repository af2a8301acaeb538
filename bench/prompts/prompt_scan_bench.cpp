// Cost of the transcript prompt scan, on journal sets from the usage benchmark's generator.
//
//   prompt_scan_bench [--size 100M] [--files 1000] [--ticks 50] [--grow 20K] [--runs 3] [--verify] [--dir PATH]
//
// Three measurements, each on its own folder of transcripts:
//   first scan   a set of --size, read with fresh cursors (page cache warm): MB/s of the scan;
//   idle tick    --files unchanged transcripts already read: what one timer tick costs then;
//   growth       one transcript of --size and one of 1 MB, each grown by --grow of finished lines
//                before every one of --ticks ticks: the tick must cost the same at either size.
// --verify checks that the records of the first scan and the ticks together equal those of one
// full scan of the grown file; ctest runs a small size with it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.hpp"
#include "journal_generator.hpp"
#include "kessa/app/oversight/prompt_scanner.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/core/agent_journals.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kessa::app::oversight::PromptRecord;
using kessa::app::oversight::PromptScanner;

namespace {

struct Options {
    std::uint64_t size = 100ull << 20;
    std::uint64_t grow = 20ull << 10;
    int files = 1000;
    int ticks = 50;
    int runs = 3;
    bool verify = false;
    std::optional<fs::path> dir;
};

const usage_bench::Usage kUsage{"prompt_scan_bench", "[--size 100M] [--files 1000] [--ticks 50] [--grow 20K] [--runs 3] [--verify] [--dir PATH]"};

int parse_count(const std::string& text) {
    const int n = std::atoi(text.c_str());
    if (n < 1) kUsage.fail("bad count " + text);
    return n;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) kUsage.fail(a + " needs a value");
            return argv[++i];
        };
        if (a == "--size") o.size = kUsage.size(value());
        else if (a == "--grow") o.grow = kUsage.size(value());
        else if (a == "--files") o.files = parse_count(value());
        else if (a == "--ticks") o.ticks = parse_count(value());
        else if (a == "--runs") o.runs = parse_count(value());
        else if (a == "--verify") o.verify = true;
        else if (a == "--dir") o.dir = value();
        else kUsage.fail("unknown argument " + a);
    }
    return o;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The generated set of `bytes` in `home`, and the folder the scan of its project reads.
struct Project {
    fs::path home, folder;
    std::string cwd;
};

Project generate(const fs::path& home, std::uint64_t bytes, std::uint64_t seed) {
    auto set = usage_bench::generate_journals(home, bytes, seed);
    return {home, home / ".claude" / "projects" / kessa::core::project_folder_name(set.cwd), set.cwd};
}

std::vector<fs::path> transcripts(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".jsonl") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::uint64_t total_bytes(const fs::path& folder) {
    std::uint64_t sum = 0;
    for (const auto& f : transcripts(folder)) sum += fs::file_size(f);
    return sum;
}

std::string read_all(const fs::path& file) {
    auto text = kessa::base::read_file(file);
    if (!text) kUsage.fail("cannot read " + file.string());
    return std::move(*text);
}

// All transcripts of the folder, in name order, as one text of whole lines; the files are removed.
std::string take_lines(const fs::path& folder) {
    std::string text;
    for (const auto& f : transcripts(folder)) {
        text += read_all(f);
        fs::remove(f);
    }
    return text;
}

// Cuts `text` into `count` files of about equal size, each of whole lines (at least one).
void write_split(const fs::path& folder, const std::string& text, int count) {
    std::size_t from = 0;
    for (int i = 0; i < count; ++i) {
        const std::size_t target = text.size() / static_cast<std::size_t>(count) * static_cast<std::size_t>(i + 1);
        std::size_t to = i + 1 == count ? std::string::npos : text.find('\n', std::max(from, target - 1));
        to = to == std::string::npos ? text.size() : to + 1;
        if (to <= from) kUsage.fail("too few lines for the files");
        std::ofstream(folder / fmt::format("t{:05}.jsonl", i), std::ios::binary) << text.substr(from, to - from);
        from = to;
    }
}

// Chunks of at least `grow` bytes, each of whole lines no longer than `grow`, as an agent
// appends them while it works.
std::vector<std::string> growth_chunks(const std::string& text, std::uint64_t grow, int count) {
    std::vector<std::string> chunks(1);
    for (std::size_t from = 0; from < text.size() && static_cast<int>(chunks.size()) <= count;) {
        std::size_t end = text.find('\n', from);
        end = end == std::string::npos ? text.size() : end + 1;
        if (end - from <= grow) chunks.back().append(text, from, end - from);
        if (chunks.back().size() >= grow) chunks.emplace_back();
        from = end;
    }
    chunks.pop_back();  // the unfinished one
    if (static_cast<int>(chunks.size()) < count) kUsage.fail("too little text for the growth chunks");
    return chunks;
}

void use_home(const fs::path& home) { ::setenv("HOME", home.c_str(), 1); }

struct TickFigures {
    double startMb = 0;
    double mean = 0, worst = 0;
    std::size_t records = 0;
};

// One tick per chunk: the chunk is appended to `file` (not timed), then the scan runs.
TickFigures grow_and_scan(const Project& p, const fs::path& file, const std::vector<std::string>& chunks,
                          PromptScanner::Cursors& cursors, std::vector<PromptRecord>& all) {
    TickFigures f;
    double total = 0;
    for (const auto& chunk : chunks) {
        std::ofstream(file, std::ios::binary | std::ios::app) << chunk;
        const auto start = Clock::now();
        auto records = PromptScanner::scanPrompts(p.cwd, cursors, kessa::base::Timestamp::min());
        const double s = seconds_since(start);
        total += s;
        f.worst = std::max(f.worst, s);
        f.records += records.size();
        all.insert(all.end(), records.begin(), records.end());
    }
    f.mean = total / static_cast<double>(chunks.size());
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    const usage_bench::WorkFolder folder(o.dir, "kessa-prompt-bench");
    if (!folder.ok()) kUsage.fail("cannot make a temporary folder");
    bool ok = true;

    // First scan.
    {
        const Project p = generate(folder.path() / "first", o.size, 1);
        use_home(p.home);
        const double mb = static_cast<double>(total_bytes(p.folder)) / 1e6;
        const std::size_t records = PromptScanner::scanPrompts(p.cwd).size();  // warms the page cache
        double best = 1e300, sum = 0;
        for (int r = 0; r < o.runs; ++r) {
            PromptScanner::Cursors cursors;
            const auto start = Clock::now();
            const auto n = PromptScanner::scanPrompts(p.cwd, cursors, kessa::base::Timestamp::min()).size();
            const double s = seconds_since(start);
            ok = ok && n == records;
            best = std::min(best, s);
            sum += s;
        }
        fmt::print("first scan: {:.1f} MB in {} transcripts, {} records: best {:.3f} s ({:.0f} MB/s), mean {:.3f} s "
                   "({:.0f} MB/s) over {} runs\n",
                   mb, transcripts(p.folder).size(), records, best, mb / best, sum / o.runs,
                   mb * o.runs / sum, o.runs);
        fs::remove_all(p.home);
    }

    // A tick over unchanged transcripts.
    {
        const std::uint64_t bytes = static_cast<std::uint64_t>(o.files) * (64 << 10);
        const Project p = generate(folder.path() / "idle", bytes, 2);
        write_split(p.folder, take_lines(p.folder), o.files);
        use_home(p.home);
        PromptScanner::Cursors cursors;
        PromptScanner::scanPrompts(p.cwd, cursors, kessa::base::Timestamp::min());
        double best = 1e300, sum = 0;
        std::size_t records = 0;
        for (int t = 0; t < o.ticks; ++t) {
            const auto start = Clock::now();
            records += PromptScanner::scanPrompts(p.cwd, cursors, kessa::base::Timestamp::min()).size();
            const double s = seconds_since(start);
            best = std::min(best, s);
            sum += s;
        }
        ok = ok && records == 0;
        const double mean = sum / o.ticks;
        fmt::print("idle tick over {} unchanged transcripts ({:.1f} MB): mean {:.2f} ms ({:.1f} us a file), best "
                   "{:.2f} ms, {} records\n",
                   transcripts(p.folder).size(), static_cast<double>(total_bytes(p.folder)) / 1e6, mean * 1e3,
                   mean * 1e6 / o.files, best * 1e3, records);
        fs::remove_all(p.home);
    }

    // Growth of a large and of a small transcript.
    {
        const Project source = generate(folder.path() / "source", o.grow * static_cast<std::uint64_t>(o.ticks) * 3 + (8 << 20), 3);
        const auto chunks = growth_chunks(take_lines(source.folder), o.grow, o.ticks);
        fs::remove_all(source.home);

        std::vector<TickFigures> figures;
        for (const std::uint64_t start_size : {o.size, std::uint64_t(1) << 20}) {
            // A quarter more than asked: some of the set goes to the parent project's folder.
            const Project p = generate(folder.path() / fmt::format("grow-{}", start_size), start_size / 4 * 5, 4);
            const fs::path file = p.folder / "session.jsonl";
            std::string text = take_lines(p.folder);
            if (text.size() > start_size) text.resize(text.rfind('\n', start_size - 1) + 1);
            std::ofstream(file, std::ios::binary) << text;
            use_home(p.home);
            PromptScanner::Cursors cursors;
            auto all = PromptScanner::scanPrompts(p.cwd, cursors, kessa::base::Timestamp::min());
            auto f = grow_and_scan(p, file, chunks, cursors, all);
            f.startMb = static_cast<double>(text.size()) / 1e6;
            fmt::print("growth of a {:.1f} MB transcript by {:.1f} KB a tick: mean {:.3f} ms, worst {:.3f} ms a tick "
                       "over {} ticks, {:.1f} records a tick\n",
                       f.startMb, static_cast<double>(o.grow) / 1e3, f.mean * 1e3,
                       f.worst * 1e3, chunks.size(), static_cast<double>(f.records) / chunks.size());
            figures.push_back(f);
            if (o.verify) {
                const bool same = all == PromptScanner::scanPrompts(p.cwd) && f.records > 0;
                fmt::print("{}\n", same ? "the first scan and the ticks together give what one full scan gives"
                                        : "MISMATCH between the ticks and one full scan");
                ok = ok && same;
            }
            fs::remove_all(p.home);
        }
        fmt::print("tick cost at {:.1f} MB over tick cost at {:.1f} MB: {:.2f}\n", figures[0].startMb,
                   figures[1].startMb, figures[0].mean / figures[1].mean);
    }
    return ok ? 0 : 1;
}
