// The cost cache: every workspace's journals summed on a worker, stored through the controller.
#include <set>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/project_costs.hpp"
#include "kessa/app/oversight/cost_scanner.hpp"
#include "kessa/app/oversight/services.hpp"

namespace kessa::app::oversight {

using namespace controller;

void Services::refreshCostCacheAsync() {
    mainThread_.require(__func__);
    // Refreshes never overlap, so results arrive in the order they were asked for; the one
    // asked for now follows the running one and reads the directories of that moment.
    if (costRefreshRunning_) {
        costRefreshPending_ = true;
        return;
    }
    costRefreshRunning_ = true;
    const CoreBridge& bridge = *bridge_;
    // Working directory -> every directory of its workspaces: their own and their panels'.
    std::map<std::string, std::set<std::string>> directories;
    for (const auto& record : bridge.workspaces().records()) {
        auto& set = directories[record.info.cwd];
        set.insert(record.info.cwd);
        // Read from the record, not looked up by panel id: thousands of workspaces are walked.
        record.tree.eachPanel([&](const PanelInfoDTO& panel) {
            auto entries = record.panels.find(panel.id);
            if (entries != record.panels.end() && entries->second.directory && !entries->second.directory->empty())
                set.insert(*entries->second.directory);
        });
    }
    runInBackground(
        shared_from_this(),
        [directories = std::move(directories), since = bridge.appLaunchDate()] {
            std::map<std::string, ProjectCostDTO> found;
            for (const auto& [cwd, dirs] : directories) {
                auto sum = zeroProjectCost();
                for (const auto& dir : dirs) addProjectCost(sum, CostScanner::projectCost(dir, since));
                found.emplace(cwd, std::move(sum));
            }
            return found;
        },
        [](Services& self, std::map<std::string, ProjectCostDTO> found) {
            self.costRefreshRunning_ = false;
            self.bridge_->storeProjectCosts(std::move(found));
            if (std::exchange(self.costRefreshPending_, false)) self.refreshCostCacheAsync();
        });
}

}  // namespace kessa::app::oversight
