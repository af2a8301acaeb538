// The cost cache's refresh bookkeeping and the scope shown.
#include "kessa/app/controller/project_costs.hpp"

#include <utility>

namespace kessa::app::controller {

ProjectCostDTO zeroProjectCost() {
    ProjectCostDTO zero;
    zero.planName = "Pro";
    zero.displayMode = "dollar";
    return zero;
}

CostScope costScopeNamed(std::string_view text) { return text == "all-time" ? CostScope::allTime : CostScope::session; }

ProjectCostDTO ProjectCosts::forDirectory(const std::string& directory) const {
    auto found = byDirectory_.find(directory);
    return found != byDirectory_.end() ? found->second : zeroProjectCost();
}

double ProjectCosts::workspaceCost(const WorkspaceInfoDTO& workspace) const {
    auto found = byDirectory_.find(workspace.cwd);
    if (found == byDirectory_.end()) return 0;
    return scope_ == CostScope::allTime ? found->second.alltimeCostUsd : found->second.sessionCostUsd;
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

void ProjectCosts::setScope(CostScope scope) {
    if (scope == scope_) return;
    scope_ = scope;
    changed_.emit();
}

}  // namespace kessa::app::controller
