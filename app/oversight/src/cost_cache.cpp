// CoreBridge's cost cache: every workspace's journals summed on a worker, applied on the main loop.
#include <set>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/cost_scanner.hpp"
#include "kessa/app/oversight/services.hpp"

namespace kessa::app::oversight {

using namespace controller;

void Services::refreshCostCacheAsync(CoreBridge& bridge) {
    bridge.requireMainThread(__func__);
    if (bridge.costRefreshRunning_) {
        // Refreshes never overlap, so results arrive in the order they were asked for; the one
        // asked for now follows the running one and reads the directories of that moment.
        bridge.costRefreshPending_ = true;
        return;
    }
    // Working directory -> every directory of its workspaces: their own and their panels'.
    std::map<std::string, std::set<std::string>> directories;
    for (const auto& workspace : bridge.workspaces_) {
        auto& set = directories[workspace.cwd];
        set.insert(workspace.cwd);
        auto tree = bridge.splitTrees_.find(workspace.id);
        if (tree == bridge.splitTrees_.end()) continue;
        for (const auto& panel : tree->second.allPanels()) {
            auto cwd = bridge.panelCwds_.find(panel.id);
            if (cwd != bridge.panelCwds_.end() && !cwd->second.empty()) set.insert(cwd->second);
        }
    }
    bridge.costRefreshRunning_ = true;
    runInBackground(
        bridge.shared_from_this(),
        [directories = std::move(directories), since = bridge.appLaunchDate_] {
            std::map<std::string, ProjectCostDTO> costs;
            for (const auto& [cwd, dirs] : directories) {
                auto sum = zeroProjectCost();
                for (const auto& dir : dirs) addProjectCost(sum, CostScanner::projectCost(dir, since));
                costs.emplace(cwd, std::move(sum));
            }
            return costs;
        },
        [](CoreBridge& bridge, std::map<std::string, ProjectCostDTO> costs) { applyCostCache(bridge, std::move(costs)); });
}

void Services::applyCostCache(CoreBridge& bridge, std::map<std::string, ProjectCostDTO> costs) {
    bridge.requireMainThread(__func__);
    bridge.costRefreshRunning_ = false;
    const bool changed = costs != bridge.costCache_;
    bridge.costCache_ = std::move(costs);
    if (changed) bridge.signals_.costsChanged.emit();
    if (std::exchange(bridge.costRefreshPending_, false)) bridge.refreshCostCacheAsync();
}

ProjectCostDTO Services::getProjectCostForCwd(const CoreBridge& bridge, const std::string& cwd) {
    bridge.requireMainThread(__func__);
    auto it = bridge.costCache_.find(cwd);
    return it != bridge.costCache_.end() ? it->second : zeroProjectCost();
}

}  // namespace kessa::app::oversight
