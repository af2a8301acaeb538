// CoreBridge's cost cache: every workspace's journals summed on a worker, applied on the main loop.
#include <set>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/cost_scanner.hpp"

namespace kessa::app::controller {

using oversight::CostScanner;

void CoreBridge::refreshCostCacheAsync() {
    requireMainThread(__func__);
    if (costRefreshRunning_) {
        // Refreshes never overlap, so results arrive in the order they were asked for; the one
        // asked for now follows the running one and reads the directories of that moment.
        costRefreshPending_ = true;
        return;
    }
    // Working directory -> every directory of its workspaces: their own and their panels'.
    std::map<std::string, std::set<std::string>> directories;
    for (const auto& workspace : workspaces_) {
        auto& set = directories[workspace.cwd];
        set.insert(workspace.cwd);
        auto tree = splitTrees_.find(workspace.id);
        if (tree == splitTrees_.end()) continue;
        for (const auto& panel : tree->second.allPanels()) {
            auto cwd = panelCwds_.find(panel.id);
            if (cwd != panelCwds_.end() && !cwd->second.empty()) set.insert(cwd->second);
        }
    }
    costRefreshRunning_ = true;
    runInBackground(
        shared_from_this(),
        [directories = std::move(directories), since = appLaunchDate_] {
            std::map<std::string, ProjectCostDTO> costs;
            for (const auto& [cwd, dirs] : directories) {
                auto sum = oversight::zeroProjectCost();
                for (const auto& dir : dirs) oversight::addProjectCost(sum, CostScanner::projectCost(dir, since));
                costs.emplace(cwd, std::move(sum));
            }
            return costs;
        },
        [](CoreBridge& bridge, std::map<std::string, ProjectCostDTO> costs) { bridge.applyCostCache(std::move(costs)); });
}

void CoreBridge::applyCostCache(std::map<std::string, ProjectCostDTO> costs) {
    requireMainThread(__func__);
    costRefreshRunning_ = false;
    const bool changed = costs != costCache_;
    costCache_ = std::move(costs);
    if (changed) signals_.costsChanged.emit();
    if (std::exchange(costRefreshPending_, false)) refreshCostCacheAsync();
}

ProjectCostDTO CoreBridge::getProjectCostForCwd(const std::string& cwd) const {
    requireMainThread(__func__);
    auto it = costCache_.find(cwd);
    return it != costCache_.end() ? it->second : oversight::zeroProjectCost();
}

}  // namespace kessa::app::controller
