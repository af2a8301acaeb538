/*
 * Decides whether a program has to run in a sandbox, and builds the launcher command that confines
 * it; nothing is started here. programPlaces lists the paths a program runs from,
 * PolicyConfinement matches them against the writable areas of its enabled policies, and
 * confinedLaunch turns the closest policy into arguments and environment. taskPolicy chooses the
 * policy for tasks, which also takes part in the matching. A launch that cannot be built comes
 * back as an error, not as an unconfined command.
 */
#include "kessa/app/oversight/confined_launch.hpp"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/sandbox_defaults.hpp"
#include "kessa/app/oversight/launch_profile.hpp"
#include "kessa/base/fd.hpp"
#include "kessa/base/path_within.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/core/agent_state.hpp"
#include "kessa/core/sandbox_env.hpp"

namespace kessa::app::oversight {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReaper = "kessa-task-reaper";

// How many characters of `place` the area covers (its own length), 0 when `place` lies outside.
std::size_t reach(const fs::path& place, const fs::path& area) {
    if (!area.is_absolute() || !base::lies_within(place, area)) return 0;
    // The longer area is the closer match: for /home/u/work/run, the area /home/u/work counts 12
    // and /home/u counts 7.
    return base::path_detail::folded_text(area).size();
}

fs::path realPath(const fs::path& path) {
    std::error_code error;
    // Resolves links in the part of the path that exists and keeps the rest, so a file not yet
    // created can be compared too. On an error the path is only tidied as text.
    fs::path real = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : real;
}

// The interpreter a script names on its first line, when it names one by an absolute path or
// through "/usr/bin/env NAME"; none for anything else.
std::optional<fs::path> scriptInterpreter(const fs::path& program, std::string_view searchPath) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const base::Fd fd(::open(program.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    char bytes[256];
    const ssize_t n = fd.get() < 0 ? -1 : ::read(fd.get(), bytes, sizeof bytes);
    // A failed open or read gives n = -1 and so an empty view, which ends at the "#!" test below.
    const std::string_view head(bytes, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (!head.starts_with("#!")) return std::nullopt;
    // For "#!/bin/sh" the line feed is at 9, so 7 characters remain: "/bin/sh". Without a line
    // feed in the bytes read, the count is huge and substr takes all that is left.
    std::string_view line = head.substr(2, head.find('\n') - 2);
    // Cuts the next word off the front of line, so that each call continues after the last; an
    // empty view means the line is used up.
    auto word = [&line]() {
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) return std::string_view();
        line.remove_prefix(start);
        // Turns npos, for a word that ends the line, into the line's length.
        const auto end = std::min(line.find_first_of(" \t"), line.size());
        const std::string_view found = line.substr(0, end);
        line.remove_prefix(end);
        return found;
    };
    const fs::path interpreter(word());
    if (!interpreter.is_absolute()) return std::nullopt;
    if (interpreter.filename() != "env") return interpreter;
    std::string_view name = word();
    while (name.starts_with('-')) name = word();  // env's own options ("-S") come first
    if (name.empty()) return std::nullopt;
    // As env does, a name with a slash is taken as a path and not searched for.
    if (name.find('/') != std::string_view::npos) return fs::path(name);
    while (!searchPath.empty()) {
        const auto colon = searchPath.find(':');
        const fs::path candidate = fs::path(searchPath.substr(0, colon)) / name;
        // The test for an absolute path skips empty and relative entries of the search path.
        if (candidate.is_absolute() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        searchPath = colon == std::string_view::npos ? std::string_view() : searchPath.substr(colon + 1);
    }
    return std::nullopt;
}

}  // namespace

// The arguments take the form "-p PROFILE -- COMMAND...", with the mode's own option put in front.
// An oversized profile or a missing launcher gives an error, so the caller never receives a
// command that leaves the sandbox out.
base::Result<core::SandboxLaunchCommand, core::SandboxUnavailable> confinedLaunch(
    const controller::SandboxInfoDTO& policy, const std::vector<std::string>& command, const core::LauncherSearch& where,
    LaunchMode mode) {
    std::string profile = launchProfile(policy, where);
    // Linux has no system tool to fall back to, and the program would run unconfined; a profile
    // past the argument limit would fail in the kernel instead, with no reason given.
    if (auto oversized = core::oversized_profile(profile)) return base::Err(std::move(*oversized));
    const auto launcher = core::find_sandbox_launcher(where);
    if (!launcher) return base::Err(core::SandboxUnavailable{});
    core::SandboxLaunchCommand launch{.executable = launcher->string(),
                                      .args = {"-p", std::move(profile), "--"},
                                      .extra_env = {std::string(core::sandbox_env::kSandbox) + "=1",
                                                    std::string(core::sandbox_env::kRoot) + "=" + policy.rootDir}};
    if (!policy.rootIdentity.empty())
        launch.extra_env.push_back(std::string(core::sandbox_env::kRootIdentity) + "=" + policy.rootIdentity);
    // Plan mode ends up with "--plan -p PROFILE" and ignores the command.
    if (mode == LaunchMode::Plan) {
        launch.args.pop_back();  // "--": no command follows
        launch.args.insert(launch.args.begin(), "--plan");
        return launch;
    }
    // It has to stand before "--": behind it, the option would be an argument of the confined
    // command.
    if (mode == LaunchMode::Offline) launch.args.insert(launch.args.begin(), "--no-network");
    launch.args.insert(launch.args.end(), command.begin(), command.end());
    return launch;
}

// The command can be empty here, as plan mode drops it.
base::Result<core::SandboxLaunchCommand, std::string> planLaunch(const controller::SandboxInfoDTO& policy,
                                                                const core::LauncherSearch& where) {
    auto launch = confinedLaunch(policy, {}, where, LaunchMode::Plan);
    if (!launch) return base::Err(std::string(launch.error().message()));
    return std::move(*launch);
}

// An enabled queue policy wins over everything else. Without one, tasks are confined only if at
// least one workspace policy is enabled; they then get the default workspace policy, rooted at the
// given task folder or else at the queue's working directory.
std::optional<controller::SandboxInfoDTO> taskPolicy(const controller::SandboxPolicies& policies,
                                                     const controller::Configuration& configuration,
                                                     const fs::path& taskFolder, const std::string& taskFolderIdentity) {
    if (const auto& queue = policies.queuePolicy(); queue && queue->enabled) return *queue;
    const auto& workspaces = policies.policies();
    if (std::none_of(workspaces.begin(), workspaces.end(), [](const auto& w) { return w.second.enabled; }))
        return std::nullopt;
    const std::string home = controller::sandboxHome();
    if (!taskFolder.empty()) {
        auto policy = controller::defaultWorkspacePolicy(taskFolder.string(), home);
        // The identity belongs to the given folder, so the fallback root below goes without one.
        policy.rootIdentity = taskFolderIdentity;
        return policy;
    }
    const std::string root = configuration.isSet("queue-working-dir") ? configuration.text("queue-working-dir")
                                                                     : home + "/kessa-tasks";
    return controller::defaultWorkspacePolicy(root, home);
}

// Gives the length of the longest area of the policy that covers the place, or 0 if none does.
// Read-only paths do not count.
std::size_t writableReach(const controller::SandboxInfoDTO& policy, const fs::path& home, const fs::path& place) {
    std::vector<fs::path> areas;
    if (!policy.rootDir.empty()) areas.emplace_back(policy.rootDir);
    for (const auto& path : policy.readWritePaths)
        if (!path.empty()) areas.emplace_back(path);
    // The agents' folders whole: erring on the side of confining what runs from them.
    for (const auto& agent : core::agent_state::kAgents) areas.push_back(home / agent.folder);
    std::size_t best = 0;
    // Each area is tried as written and with its links resolved, since the place may be given in
    // either form.
    for (const auto& area : areas) best = std::max({best, reach(place, area), reach(place, realPath(area))});
    return best;
}

std::vector<fs::path> programPlaces(const fs::path& program, std::string_view searchPath) {
    std::vector<fs::path> places{program, realPath(program)};
    // The script is read at its resolved path. The interpreter is added both as named and
    // resolved, because a harmless-looking script may run through an interpreter in a writable
    // area; an interpreter that is itself a script is not followed further.
    if (auto interpreter = scriptInterpreter(places.back(), searchPath)) {
        places.push_back(*interpreter);
        places.push_back(realPath(*interpreter));
    }
    return places;
}

PolicyConfinement::PolicyConfinement(std::vector<controller::SandboxInfoDTO> policies, fs::path home,
                                     core::LauncherSearch where)
    : policies_(std::move(policies)), home_(std::move(home)), where_(std::move(where)) {}

std::shared_ptr<const PolicyConfinement> PolicyConfinement::current(const controller::SandboxPolicies& policies,
                                                                    const controller::Configuration& configuration,
                                                                    core::LauncherSearch where) {
    std::vector<controller::SandboxInfoDTO> enabled;
    for (const auto& [id, policy] : policies.policies())
        if (policy.enabled) enabled.push_back(policy);
    // Added last, so that on a tie in policyFor a workspace's policy is preferred to the tasks'
    // one.
    if (auto task = taskPolicy(policies, configuration)) enabled.push_back(std::move(*task));
    // Holds copies of the policies: later changes to the settings need a new object.
    return std::make_shared<PolicyConfinement>(std::move(enabled), fs::path(controller::sandboxHome()),
                                               std::move(where));
}

std::shared_ptr<const PolicyConfinement> PolicyConfinement::current(const controller::CoreBridge& bridge) {
    return current(bridge.sandboxPolicies(), bridge.configuration(), bridge.sandboxLauncherSearch());
}

std::optional<controller::SandboxInfoDTO> PolicyConfinement::policyFor(const std::vector<fs::path>& places) const {
    const controller::SandboxInfoDTO* chosen = nullptr;
    std::size_t closest = 0;
    for (const auto& place : places) {
        const fs::path real = realPath(place);
        for (const auto& policy : policies_) {
            const std::size_t covered = std::max(writableReach(policy, home_, place), writableReach(policy, home_, real));
            // The strict comparison keeps the first policy on a tie, and with closest starting at
            // 0 a policy that covers none of the places is not chosen.
            if (covered > closest) closest = covered, chosen = &policy;
        }
    }
    if (!chosen) return std::nullopt;
    return *chosen;
}

// There are three results to tell apart: an empty optional means no policy covers the places and
// no confinement is needed, a command means run that instead, and an error means a policy applies
// but its launch could not be built.
base::Result<std::optional<core::SandboxLaunchCommand>, std::string> PolicyConfinement::confine(
    const std::vector<fs::path>& places, const std::vector<std::string>& command) const {
    auto policy = policyFor(places);
    if (!policy) return std::optional<core::SandboxLaunchCommand>();
    // What it runs needs no network: nothing it does reaches anything beyond the sandbox. The
    // policy stays the workspace's, so that it runs in the workspace's container beside its shells.
    auto launch = confinedLaunch(*policy, command, where_, LaunchMode::Offline);
    if (!launch) return base::Err(std::string(launch.error().message()));
    return std::optional<core::SandboxLaunchCommand>(std::move(*launch));
}

std::optional<fs::path> taskReaper() {
    std::error_code ec;
    const fs::path beside = fs::read_symlink("/proc/self/exe", ec).parent_path() / kReaper;
    // ec is tested first: when the link cannot be read, beside is just the bare file name, and
    // access would look for it in the current directory.
    if (ec || ::access(beside.c_str(), X_OK) != 0) return std::nullopt;
    return beside;
}

}  // namespace kessa::app::oversight
