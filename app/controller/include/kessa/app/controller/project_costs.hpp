#pragma once
// ProjectCosts: what the agent's journals say each workspace folder has cost, refreshed on a
// worker by the oversight library, and the scope the views show (this run's figures or all
// time's). Owned by CoreBridge and changed on its thread only. (The figure a workspace carries in
// the session file is kept in its record, workspace_store.hpp.)
// Invariants: one refresh at a time; one asked for while another runs follows it, once.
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
    // Signalled when a refresh changed the figures or the scope changed.
    ConnectOnly<void()> signalChanged() const { return ConnectOnly<void()>(changed_); }

    // Stores a refresh's result in place of the last; signalled when it differs.
    void replace(std::map<std::string, ProjectCostDTO> costs);
    void setScope(CostScope scope);

private:
    std::map<std::string, ProjectCostDTO> byDirectory_;
    CostScope scope_ = CostScope::session;
    mutable sigc::signal<void()> changed_;
};

}  // namespace kessa::app::controller
