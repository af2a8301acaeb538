// What starting a confined shell costs: kessa-sandbox-exec with the launch profile of a sandboxed
// workspace's default policy, running a login bash to its first output, against the same shell
// unconfined. The home folder is a temporary one holding what a coding agent's home usually holds.
//
//   confined_start [--runs 40] [--launcher PATH]   PATH: another launcher to time (an older build)
//   confined_start --runs 3 --verify               the smoke run that ctest does
//
// Prints the median and the fastest start of each; with --verify exits 1 unless the confined
// shell ran and could not write beside its root.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "kessa/app/controller/sandbox_defaults.hpp"
#include "kessa/app/oversight/launch_profile.hpp"
#include "kessa/base/process.hpp"
#include "temp_home.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Timing {
    double median, fastest;  // milliseconds
};

// Each run from the start of the process to the first byte the shell writes ("ready"): what a
// pane waits for. The process's end, and the mount namespace's teardown with it, is not timed.
Timing time_runs(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& cwd,
                 int runs, bool& failed) {
    std::vector<double> ms;
    kessa::base::ProcessOptions options;
    options.env = env;
    options.cwd = cwd;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        auto child = kessa::base::spawn_process(argv, options);
        if (!child) {
            std::fprintf(stderr, "confined_start: %s\n", child.error().c_str());
            failed = true;
            return {0, 0};
        }
        pollfd ready{child->output.get(), POLLIN, 0};
        char byte = 0;
        const bool started = ::poll(&ready, 1, 30'000) == 1 && ::read(child->output.get(), &byte, 1) == 1;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        const auto end = kessa::base::reap_child(child->pid, true);
        if (!started || !end || end->code() != 0) {
            std::fprintf(stderr, "confined_start: %s did not start a shell\n", argv.front().c_str());
            failed = true;
            return {0, 0};
        }
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 40;
    bool verify = false;
    std::string launcher = (fs::read_symlink("/proc/self/exe").parent_path() / "kessa-sandbox-exec").string();
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--launcher") && i + 1 < argc) launcher = argv[++i];
        else if (!std::strcmp(argv[i], "--verify")) verify = true;
    }

    testing_support::TempHome home("/var/tmp");  // outside /tmp, which every profile opens
    const fs::path h = fs::canonical(home.path());
    const fs::path root = h / "work";
    for (const char* file : {".bashrc", ".profile", ".gitconfig", ".claude.json", ".claude/settings.json",
                             ".claude/.credentials.json", ".config/git/config", ".config/nvim/init.lua",
                             ".ssh/id_ed25519", "work/README.md", "work/src/main.cpp"})
        testing_support::write_file(h / file, "# kept\n");
    for (const char* folder : {".cache", ".local/bin", ".local/share/applications", ".claude/projects", ".npm"})
        fs::create_directories(h / folder);

    const std::string profile =
        kessa::app::oversight::launchProfile(kessa::app::controller::defaultWorkspacePolicy(root.string(), h.string()));
    const std::vector<std::string> env{"HOME=" + h.string(), "PATH=/usr/bin:/bin", "TERM=xterm-256color"};
    bool failed = false;
    const Timing plain = time_runs({"/bin/bash", "-l", "-c", "echo ready"}, env, root, runs, failed);
    const Timing confined =
        time_runs({launcher, "-p", profile, "--", "/bin/bash", "-l", "-c", "echo ready"}, env, root, runs, failed);
    if (failed) return 1;
    std::printf("bash -l to its first output, %d runs: unconfined median %.1f ms (fastest %.1f), confined median %.1f ms "
                "(fastest %.1f), profile %zu bytes\n",
                runs, plain.median, plain.fastest, confined.median, confined.fastest, profile.size());

    if (verify) {
        kessa::base::ProcessOptions options;
        options.env = env;
        options.cwd = root;
        options.timeout = std::chrono::seconds(30);
        const auto ran = kessa::base::run_process(
            {launcher, "-p", profile, "--", "/bin/bash", "-c", "echo in > inside; echo out > " + (h / ".local/bin/outside").string()},
            options);
        if (!ran || ran->exit_code == 0 || !fs::exists(root / "inside") || fs::exists(h / ".local/bin/outside")) {
            std::fprintf(stderr, "confined_start: the shell was not confined to its root\n");
            return 1;
        }
    }
    return 0;
}
