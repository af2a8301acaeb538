/*
 * Asks the sandbox launcher, through its `--check` option, which protections are missing, and
 * stores the answer on the bridge as lines of text. The launcher is looked up first, and without
 * one nothing runs and the stored list stays as it was. The program runs as a background job for
 * at most ten seconds, and a second callback hands its lines to the bridge.
 */
#include "kessa/app/oversight/sandbox_protections.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/base/process.hpp"
#include "kessa/core/sandbox_launcher.hpp"

namespace kessa::app::oversight {

void checkSandboxProtections(const std::shared_ptr<controller::CoreBridge>& bridge) {
    const auto launcher = core::find_sandbox_launcher(bridge->sandboxLauncherSearch());
    if (!launcher) return;
    controller::runInBackground(
        bridge,
        [launcher = launcher->string()] {
            base::ProcessOptions options;
            options.timeout = std::chrono::seconds(10);
            const auto ran = base::run_process({launcher, "--check"}, options);
            std::vector<std::string> lines;
            if (!ran || !ran->success()) {
                // An older launcher, or one that failed: what it gives cannot be vouched for.
                lines.push_back("kessa-sandbox-exec could not say what it protects: " +
                                (ran ? ran->err.substr(0, ran->err.find('\n')) : ran.error()));
                return lines;
            }
            // Empty lines are skipped: "a\n\nb\n" gives "a" and "b". No output gives an empty
            // list, which is still stored and so replaces an earlier one.
            for (std::size_t at = 0, end; (end = ran->out.find('\n', at)) != std::string::npos; at = end + 1)
                if (end > at) lines.push_back(ran->out.substr(at, end - at));
            return lines;
        },
        [](controller::CoreBridge& owner, std::vector<std::string> lines) {
            owner.setSandboxMissingProtections(std::move(lines));
        });
}

}  // namespace kessa::app::oversight
