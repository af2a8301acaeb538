#pragma once
// ProjectCosts: what the agent's journals say each workspace folder has cost, refreshed on a
// worker by the oversight library, and the cost each workspace carried in the session file.
// Owned by CoreBridge and changed on its thread only.
// Invariants: one refresh at a time; one asked for while another runs follows it, once.
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "kessa/app/controller/records.hpp"
#include "kessa/app/controller/topic_signal.hpp"

namespace kessa::app::controller {

// The record of no usage: every figure 0, plan "Pro", display "dollar", no utilisation.
ProjectCostDTO zeroProjectCost();

class ProjectCosts {
public:
    const std::map<std::string, ProjectCostDTO>& byDirectory() const { return byDirectory_; }  // directory -> cost
    // The folder's record as the last refresh found it; zeroProjectCost() for one it did not count.
    ProjectCostDTO forDirectory(const std::string& directory) const;
    const std::map<std::string, double>& byWorkspace() const { return byWorkspace_; }  // workspace id -> dollars
    // Signalled when a refresh or a workspace's cost changed something.
    ConnectOnly<void()> signalChanged() const { return ConnectOnly<void()>(changed_); }

    // True when the caller is to start the refresh; false when one runs, which another follows.
    bool beginRefresh();
    // Stores a refresh's result; true when another refresh is to start now.
    bool finishRefresh(std::map<std::string, ProjectCostDTO> costs);
    // Gives whether the cost changed.
    bool setWorkspaceCost(const std::string& workspaceId, double costUsd);
    // The session file's figure, before anyone listens: no signal.
    void restoreWorkspaceCost(const std::string& workspaceId, double costUsd) { byWorkspace_[workspaceId] = costUsd; }

private:
    std::map<std::string, ProjectCostDTO> byDirectory_;
    std::map<std::string, double> byWorkspace_;
    bool refreshRunning_ = false;
    bool refreshPending_ = false;  // asked for while one ran
    mutable sigc::signal<void()> changed_;
};

}  // namespace kessa::app::controller
