#pragma once
// ProjectCosts: what the agent's journals say each workspace folder has cost, as the oversight
// services' last refresh found it, the scope the views show (this run's figures or all time's)
// and the cost each workspace carries in the session file. Owned by CoreBridge and changed on
// its thread only.
// Invariant: a workspace's figure for the session file is only ever a cost above 0.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "kessa/app/controller/records.hpp"
#include "kessa/app/controller/topic_signal.hpp"

namespace kessa::app::controller {

// The record of no usage: every figure 0, plan "Pro", display "dollar", no utilisation.
ProjectCostDTO zeroProjectCost();

// The figures the views show: those since the application started, or of all time.
enum class CostScope { session, allTime };
// The scope the configuration's "cost-display-scope" text names: all time for exactly "all-time".
CostScope costScopeNamed(std::string_view text);

class ProjectCosts {
public:
    const std::map<std::string, ProjectCostDTO>& byDirectory() const { return byDirectory_; }  // directory -> cost
    // The folder's record as the last refresh found it; zeroProjectCost() for one it did not count.
    ProjectCostDTO forDirectory(const std::string& directory) const;
    CostScope scope() const { return scope_; }
    // What the workspace's folder cost in the scope, as the last refresh found it.
    double workspaceCost(const WorkspaceInfoDTO& workspace) const;
    // The figures the session file carries, workspace id -> dollars.
    const std::map<std::string, double>& byWorkspace() const { return byWorkspace_; }
    // Signalled when a refresh changed the figures or the scope changed.
    ConnectOnly<void()> signalChanged() const { return ConnectOnly<void()>(changed_); }

    // Stores a refresh's result in place of the last; signalled when it differs.
    void replace(std::map<std::string, ProjectCostDTO> costs);
    void setScope(CostScope scope);
    // The figure the session file carries for the workspace: its cost when above 0, which is
    // kept for the saves after it; else the one kept before; none when there is neither.
    std::optional<double> keepWorkspaceCost(const WorkspaceInfoDTO& workspace);
    // The session file's figure, before anyone listens: no signal.
    void restoreWorkspaceCost(const std::string& workspaceId, double costUsd) { byWorkspace_[workspaceId] = costUsd; }

private:
    std::map<std::string, ProjectCostDTO> byDirectory_;
    std::map<std::string, double> byWorkspace_;
    CostScope scope_ = CostScope::session;
    mutable sigc::signal<void()> changed_;
};

}  // namespace kessa::app::controller
