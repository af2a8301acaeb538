// The costs store on its own: a workspace's cost in the scope chosen.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "kessa/app/controller/project_costs.hpp"

namespace {

using namespace kessa::app::controller;

// Fills a ProjectCosts store with costs keyed by folder and reads them back per workspace,
// matching on the workspace's cwd and not its id. The scope picks which of the two amounts is
// returned, and a signal counter shows that a refresh or a real change of scope is announced once.
ProjectCostDTO costing(double session, double allTime) {
    ProjectCostDTO cost = zeroProjectCost();
    cost.sessionCostUsd = session;
    cost.alltimeCostUsd = allTime;
    return cost;
}

WorkspaceInfoDTO workspaceIn(const std::string& id, const std::string& folder) {
    return WorkspaceInfoDTO{.id = id, .title = id, .cwd = folder, .tag = std::nullopt, .paneCount = 1,
                            .panelCount = 1, .unreadNotifications = 0};
}

void refreshWith(ProjectCosts& costs, std::map<std::string, ProjectCostDTO> found) { costs.replace(std::move(found)); }

TEST(ProjectCostsStore, AWorkspaceCostsWhatItsFolderDidInTheScopeChosen) {
    EXPECT_EQ(costScopeNamed("all-time"), CostScope::allTime);
    // The match is exact in case and spacing; other text, even empty, falls back to the session
    // scope.
    for (const char* other : {"session", "All-time", "all-time ", ""}) EXPECT_EQ(costScopeNamed(other), CostScope::session);

    ProjectCosts costs;
    int signals = 0;
    // Connected before the first refresh, so that refresh is signal one and the change of scope
    // signal two.
    costs.signalChanged().connect([&] { ++signals; });
    refreshWith(costs, {{"/w", costing(0.5, 1.5)}});
    EXPECT_EQ(signals, 1);
    const auto w = workspaceIn("W", "/w"), elsewhere = workspaceIn("V", "/v");
    EXPECT_EQ(costs.scope(), CostScope::session);
    EXPECT_EQ(costs.workspaceCost(w), 0.5);
    EXPECT_EQ(costs.workspaceCost(elsewhere), 0) << "a folder the refresh did not count";
    costs.setScope(CostScope::allTime);
    EXPECT_EQ(signals, 2) << "the scope is shown: its change is announced";
    EXPECT_EQ(costs.workspaceCost(w), 1.5);
    costs.setScope(CostScope::allTime);
    EXPECT_EQ(signals, 2) << "the same scope again changes nothing";
}

}  // namespace
