// The cost cache's refresh bookkeeping and the workspaces' stored costs.
#include "kessa/app/controller/project_costs.hpp"

#include <utility>

namespace kessa::app::controller {

ProjectCostDTO zeroProjectCost() {
    ProjectCostDTO zero;
    zero.planName = "Pro";
    zero.displayMode = "dollar";
    return zero;
}

ProjectCostDTO ProjectCosts::forDirectory(const std::string& directory) const {
    auto found = byDirectory_.find(directory);
    return found != byDirectory_.end() ? found->second : zeroProjectCost();
}

bool ProjectCosts::beginRefresh() {
    // Refreshes never overlap, so results arrive in the order they were asked for; the one
    // asked for now follows the running one and reads the directories of that moment.
    if (refreshRunning_) {
        refreshPending_ = true;
        return false;
    }
    return refreshRunning_ = true;
}

bool ProjectCosts::finishRefresh(std::map<std::string, ProjectCostDTO> costs) {
    refreshRunning_ = false;
    const bool changed = costs != byDirectory_;
    byDirectory_ = std::move(costs);
    if (changed) changed_.emit();
    return std::exchange(refreshPending_, false);
}

bool ProjectCosts::setWorkspaceCost(const std::string& workspaceId, double costUsd) {
    if (auto known = byWorkspace_.find(workspaceId); known != byWorkspace_.end() && known->second == costUsd)
        return false;
    byWorkspace_[workspaceId] = costUsd;
    changed_.emit();
    return true;
}

}  // namespace kessa::app::controller
