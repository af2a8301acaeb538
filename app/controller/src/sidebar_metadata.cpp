// The git state of the panels' directories and the listening ports of each workspace's shells,
// both shown by the sidebar.
#include <set>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/port_scan.hpp"

namespace kessa::app::controller {

void CoreBridge::refreshGitInfoAsync(std::function<void()> completion) {
    requireMainThread(__func__);
    // A refresh asked for while one runs is dropped, not queued: the running one is about as fresh.
    if (!workspaces_.beginGitRefresh(std::move(completion))) return;
    std::set<std::string> directories = workspaces_.allPanelDirectories();

    // The worker holds only copies and a weak reference, which it uses to stop early once the
    // controller is gone; the result is dropped then, by runInBackground.
    std::weak_ptr<CoreBridge> alive = weak_from_this();
    GitRunner git = gitRunner_;
    if (gitConfinement_) git.confinement = gitConfinement_();
    runInBackground(
        shared_from_this(),
        [git = std::move(git), directories = std::move(directories), alive = std::move(alive)] {
            return gitInfoForAll(git, directories, [&alive] { return !alive.expired(); });
        },
        [](CoreBridge& self, std::map<std::string, GitInfo> info) { self.workspaces_.finishGitRefresh(std::move(info)); });
}

void CoreBridge::setGitConfinement(std::function<std::shared_ptr<const ProgramConfinement>()> source) {
    requireMainThread(__func__);
    gitConfinement_ = std::move(source);
}

void CoreBridge::updatePorts(const std::string& workspaceId, const std::vector<std::uint16_t>& ports) {
    requireMainThread(__func__);
    workspaces_.setPorts(workspaceId, ports);
}

void CoreBridge::clearPorts(const std::vector<std::string>& workspaceIds) {
    requireMainThread(__func__);
    workspaces_.clearPorts(workspaceIds);
}

void CoreBridge::storeProjectCosts(std::map<std::string, ProjectCostDTO> costs) {
    requireMainThread(__func__);
    costs_.replace(std::move(costs));
}

}  // namespace kessa::app::controller
