#pragma once
// The options the control-socket benchmarks share: whole-number counts by name, the served
// program (kessa-app-headless beside the benchmark unless named) and --no-goal.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>

namespace bench {

struct ServedOptions {
    std::string program;
    bool goal = true;
};

// Fills `counts` and `served` from the arguments; anything else prints `usage` after the bad
// argument and exits with status 2.
inline void parseOptions(int argc, char** argv, const char* name, std::initializer_list<std::pair<const char*, int*>> counts,
                         ServedOptions& served, const char* usage) {
    // Beside this program in the build's bin folder, unless named.
    served.program = (std::filesystem::canonical("/proc/self/exe").parent_path() / "kessa-app-headless").string();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        int* count = nullptr;
        for (const auto& [option, target] : counts)
            if (arg == option) count = target;
        if (arg == "--no-goal") {
            served.goal = false;
        } else if (arg == "--program" && i + 1 < argc) {
            served.program = argv[++i];
        } else if (count && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            *count = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "%s: bad argument %s\nusage: %s\n", name, arg.c_str(), usage);
            std::exit(2);
        }
    }
}

}  // namespace bench
