// CoreBridge's cost cache: every workspace's journals summed on a worker, applied on the main loop.
#include <set>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/project_costs.hpp"
#include "kessa/app/oversight/cost_scanner.hpp"
#include "kessa/app/oversight/services.hpp"

namespace kessa::app::oversight {

using namespace controller;

void Services::refreshCostCacheAsync(CoreBridge& bridge, ProjectCosts& costs) {
    if (!costs.beginRefresh()) return;
    // Working directory -> every directory of its workspaces: their own and their panels'.
    std::map<std::string, std::set<std::string>> directories;
    for (const auto& workspace : bridge.workspaces().list()) {
        auto& set = directories[workspace.cwd];
        set.insert(workspace.cwd);
        const SplitNode* tree = bridge.workspaces().tree(workspace.id);
        if (!tree) continue;
        for (const auto& panel : tree->allPanels()) {
            const std::string* cwd = bridge.workspaces().storedDirectory(panel.id);
            if (cwd && !cwd->empty()) set.insert(*cwd);
        }
    }
    // The store lives as long as the bridge, and the delivery runs only while the bridge does.
    runInBackground(
        bridge.shared_from_this(),
        [directories = std::move(directories), since = bridge.appLaunchDate()] {
            std::map<std::string, ProjectCostDTO> found;
            for (const auto& [cwd, dirs] : directories) {
                auto sum = zeroProjectCost();
                for (const auto& dir : dirs) addProjectCost(sum, CostScanner::projectCost(dir, since));
                found.emplace(cwd, std::move(sum));
            }
            return found;
        },
        [&costs](CoreBridge& bridge, std::map<std::string, ProjectCostDTO> found) {
            if (costs.finishRefresh(std::move(found))) bridge.refreshCostCacheAsync();
        });
}

}  // namespace kessa::app::oversight
