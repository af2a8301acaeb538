#pragma once
// kessa-app-headless and the real `kessa` client as child processes in a HOME of the test's own.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../../ipc/serve_process.hpp"
#include "kessa/base/process.hpp"
#include "temp_home.hpp"

namespace headless_test {

namespace fs = std::filesystem;
using ipc_testing::ServeProcess;

struct Ran {
    int code;
    std::string out, err;
};

inline Ran run(std::vector<std::string> argv, const fs::path& home, const std::vector<std::string>& extra_env) {
    kessa::base::ProcessOptions options;
    options.timeout = std::chrono::seconds(20);
    options.env = std::vector<std::string>{"HOME=" + home.string(), "PATH=/usr/bin:/bin"};
    options.env->insert(options.env->end(), extra_env.begin(), extra_env.end());
    auto r = kessa::base::run_process(argv, options);
    if (!r) return {-1, "", r.error()};
    return {r->exit_code, r->out, r->err};
}

inline Ran kessa(const fs::path& home, const std::string& socket, const std::vector<std::string>& args,
          const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> argv{KESSA_CLIENT, "--socket", socket};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, home, extra_env);
}

inline Ran headless(const fs::path& home, const std::vector<std::string>& args) {
    std::vector<std::string> argv{KESSA_APP_HEADLESS};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, home, {});
}

}  // namespace headless_test
