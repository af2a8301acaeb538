// Time of one measure of a sandbox's layer, as the sandbox panel has a worker make it each time it
// reloads: a walk of the folder without following a link, stopped at the bound.
//
//   layer_measure_bench [--entries 300000] [--runs 5] [--verify]
//
// Fills a folder with that many empty files, 1,000 to a folder, then measures it with the
// panel's bound (200,000 entries) and without one. --verify fails unless the bounded measure says
// it stopped short and the unbounded one does not; this is the smoke run that ctest does.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kessa/app/oversight/sandbox_layer.hpp"
#include "temp_home.hpp"

using Clock = std::chrono::steady_clock;
using kessa::app::oversight::FolderSize;
using kessa::app::oversight::measure_folder;

namespace {

struct Timing {
    double median_ms = 0, best_ms = 0;
    FolderSize size;
};

Timing time_measure(const std::filesystem::path& folder, std::size_t most, int runs) {
    std::vector<double> ms;
    Timing t;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        t.size = measure_folder(folder, most);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    t.median_ms = ms[ms.size() / 2];
    t.best_ms = ms.front();
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t entries = 300'000;
    int runs = 5;
    bool verify = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--entries" && i + 1 < argc) entries = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
        else if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--verify") verify = true;
        else {
            std::fprintf(stderr, "usage: layer_measure_bench [--entries 300000] [--runs 5] [--verify]\n");
            return 2;
        }
    }
    testing_support::TempDir dir;
    const std::filesystem::path layer = dir.path() / "layers";
    ::mkdir(layer.c_str(), 0700);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::filesystem::path folder = layer / std::to_string(i / 1000);
        if (i % 1000 == 0) ::mkdir(folder.c_str(), 0700);
        const int fd = ::open((folder / std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::perror("layer_measure_bench: a file");
            return 1;
        }
        ::close(fd);
    }
    // The bound scaled down with a smaller folder, so that the smoke run stops short too.
    const std::size_t bound = std::min(kessa::app::oversight::kMostLayerEntries, entries * 2 / 3);
    const Timing bounded = time_measure(layer, bound, runs);
    const Timing whole = time_measure(layer, std::numeric_limits<std::size_t>::max(), runs);
    std::printf("%zu entries, bound %zu: median %.1f ms, best %.1f ms (%s)\n", entries, bound, bounded.median_ms,
                bounded.best_ms, kessa::app::oversight::size_text(bounded.size).c_str());
    std::printf("%zu entries, no bound: median %.1f ms, best %.1f ms (%s)\n", entries, whole.median_ms, whole.best_ms,
                kessa::app::oversight::size_text(whole.size).c_str());
    if (verify && (bounded.size.complete || !whole.size.complete)) {
        std::fprintf(stderr, "layer_measure_bench: the bounded measure did not stop short, or the whole one did\n");
        return 1;
    }
    return 0;
}
