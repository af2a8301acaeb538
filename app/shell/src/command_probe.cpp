/*
 * Finds the first folder holding a named program that runs successfully with the given arguments,
 * wrapping the trial run in a sandbox and a reaper command when the caller supplies them.
 */
#include "kessa/app/shell/command_probe.hpp"

#include <unistd.h>

#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/oversight/confined_launch.hpp"
#include "kessa/base/environment.hpp"
#include "kessa/base/process.hpp"

namespace kessa::app::shell {

// Folders are tried in order, and a start failure or an unsuccessful run moves on to the next. The
// time limit applies to each run, so the whole call can take about the limit times the number of
// folders.
std::optional<std::filesystem::path> probeCommand(const std::vector<std::filesystem::path>& folders,
                                                  const std::string& name, const std::vector<std::string>& args,
                                                  std::chrono::milliseconds perFolder, const ProbeRun& how) {
    for (const auto& folder : folders) {
        const std::filesystem::path path = folder / name;
        if (::access(path.c_str(), X_OK) != 0) continue;
        std::vector<std::string> argv{path.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        base::ProcessOptions options;
        options.timeout = perFolder;
        options.max_output = 64 * 1024;  // the output is not used
        if (how.confinement) {
            // Three outcomes: an error means the program is not run and its executable permission
            // alone decides, an empty result runs it as it is, and a launch command wraps it.
            auto confined = how.confinement->confine(oversight::programPlaces(path, how.searchPath), argv);
            if (!confined) {
                controller::logInfo("checkCommand does not run " + path.string() + " outside a sandbox: " + confined.error());
                return path;
            }
            if (*confined) {
                const core::SandboxLaunchCommand& launch = **confined;
                // Inserted back to front: arguments first, then the executable before them, giving
                // launcher, launcher arguments, program, program arguments.
                argv.insert(argv.begin(), launch.args.begin(), launch.args.end());
                argv.insert(argv.begin(), launch.executable);
                options.env = controller::confinedEnvironment(base::environment_with({}), launch);
            }
        }
        // Added last so that it is outermost and starts the sandbox launcher too.
        if (how.reaper) argv.insert(argv.begin(), how.reaper->string());
        auto ran = base::run_process(argv, options);
        if (ran.ok() && ran.value().success()) return path;
    }
    return std::nullopt;
}

}  // namespace kessa::app::shell
