// Planning time of the sandbox launcher for a workspace folder that holds many denied files (each
// one beside an allowed file, so that the folder is granted entry by entry) and as many denied
// paths below a subfolder.
//
//   plan_bench [--denied 1500] [--runs 3]
//
// Prints the best planning time; exits 1 when the plan grants a denied file or misses an
// allowed one.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "kessa/sandbox/access_plan.hpp"
#include "temp_home.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
    int denied = 1500, runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--denied")) denied = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    }

    testing_support::TempDir tmp;
    const fs::path root = fs::canonical(tmp.path());
    fs::create_directories(root / "deep");
    std::string text = "(version 1)\n(allow process*)\n(deny file*)\n(allow file* (subpath \"" + root.string() + "\"))\n";
    for (int i = 0; i < denied; ++i) {
        std::ofstream(root / ("secret" + std::to_string(i))) << "s";
        std::ofstream(root / ("file" + std::to_string(i))) << "f";
        text += "(deny file-read* file-write* (literal \"" + (root / ("secret" + std::to_string(i))).string() + "\"))\n";
        text += "(deny file-read* file-write* (subpath \"" + (root / "deep" / std::to_string(i)).string() + "\"))\n";
    }
    auto profile = kessa::sandbox::parse_profile(text);
    if (!profile) {
        std::fprintf(stderr, "plan_bench: %s\n", profile.error().c_str());
        return 1;
    }

    double best = 1e9;
    kessa::sandbox::AccessPlan plan;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        plan = kessa::sandbox::plan_access(kessa::sandbox::with_linux_essentials(*profile));
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    for (int i = 0; i < denied; ++i) {
        if (plan.grants.count(root / ("secret" + std::to_string(i))) || !plan.grants.count(root / ("file" + std::to_string(i)))) {
            std::fprintf(stderr, "plan_bench: wrong plan at entry %d\n", i);
            return 1;
        }
    }
    std::printf("%d denied files and %d denied folders in one folder: planned in %.1f ms\n", denied, denied, best * 1000);
    return 0;
}
