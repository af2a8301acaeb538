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

// Any text other than exactly "all-time" means the session scope.
CostScope costScopeNamed(std::string_view text) { return text == "all-time" ? CostScope::allTime : CostScope::session; }

// A directory without costs gets the zero record, so a caller cannot tell it from one that cost
// nothing.
ProjectCostDTO ProjectCosts::forDirectory(const std::string& directory) const {
    auto found = byDirectory_.find(directory);
    return found != byDirectory_.end() ? found->second : zeroProjectCost();
}

double ProjectCosts::workspaceCost(const WorkspaceInfoDTO& workspace) const {
    // The match is on the exact text of the path: "/work/a" and "/work/a/" are different keys.
    auto found = byDirectory_.find(workspace.cwd);
    if (found == byDirectory_.end()) return 0;
    return scope_ == CostScope::allTime ? found->second.alltimeCostUsd : found->second.sessionCostUsd;
}

void ProjectCosts::replace(std::map<std::string, ProjectCostDTO> costs) {
    // A refresh that brings the same costs stays silent, so subscribers are not woken for nothing.
    if (costs == byDirectory_) return;
    byDirectory_ = std::move(costs);
    changed_.emit();
}

void ProjectCosts::setScope(CostScope scope) {
    if (scope == scope_) return;
    // Stored before the signal, so a subscriber that asks for workspaceCost gets the new scope's
    // figure.
    scope_ = scope;
    changed_.emit();
}

}  // namespace kessa::app::controller
