// CoreBridge's cost cache under a real main loop, over journals in a temporary HOME.
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "services_fixture.hpp"
#include "kessa/app/oversight/cost_scanner.hpp"
#include "oversight_loop.hpp"

namespace oversight_test {
namespace {

using namespace controller_test;
namespace fs = std::filesystem;

std::string usageLine(std::uint64_t input) {
    return fmt::format(R"({{"model":"claude-sonnet-4","inputTokens":{},"timestamp":"2999-01-01T00:00:00Z"}})", input) + "\n";
}

class CostCacheTest : public ServicesTest {
protected:
    fs::path journal(const std::string& folder) const { return home.path() / ".claude/projects" / folder / "s.jsonl"; }
    void append(const std::string& folder, std::uint64_t input) {
        fs::create_directories(journal(folder).parent_path());
        std::ofstream(journal(folder), std::ios::app) << usageLine(input);
    }
    // Asks for a refresh and runs the main loop until the cache holds `key` with that input count.
    void refreshUntil(const std::string& key, std::uint64_t input) {
        services->refreshCostCacheAsync();
        runLoopUntil([&] { return bridge->costs().forDirectory(key).alltimeInputTokens == input; });
    }
    std::size_t costSignals() const {
        auto texts = callTexts();
        return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), "costs"));
    }
};

TEST_F(CostCacheTest, WorkspacesSharingADirectoryShareOneEntry) {
    append("-w", 1);
    append("-w-sub", 10);
    append("-x", 100);
    auto a = bridge->createWorkspace("a", "/w");
    bridge->setPanelCwd(activeTree().allPanels().front().id, "/w/sub");
    bridge->createWorkspace("b", "/w");
    bridge->createWorkspace("c", "/x");
    refreshUntil("/w", 11);
    EXPECT_EQ(bridge->costs().byDirectory().size(), 2u);
    EXPECT_EQ(bridge->costs().forDirectory("/w").sessionCount, 2u);
    EXPECT_EQ(bridge->costs().forDirectory("/x").alltimeInputTokens, 100u);
    EXPECT_EQ(bridge->costs().forDirectory("/w/"), kessa::app::oversight::zeroProjectCost()) << "no normalising";
    EXPECT_EQ(bridge->costs().forDirectory("/w").planName, "Pro");
    EXPECT_EQ(bridge->costs().forDirectory("/w").displayMode, "dollar");
}

TEST_F(CostCacheTest, SubscribersHearOfChangesOnly) {
    append("-w", 1);
    bridge->createWorkspace("a", "/w");
    calls->clear();
    refreshUntil("/w", 1);
    EXPECT_EQ(costSignals(), 1u);
    // The same figures again, twice: no signal.
    services->refreshCostCacheAsync();
    services->refreshCostCacheAsync();  // follows the first
    runLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(costSignals(), 1u);
    append("-w", 2);
    refreshUntil("/w", 3);
    EXPECT_EQ(costSignals(), 2u);
}

// Two refreshes asked for in one turn: the second reads what changed in between and its result
// is the one that stays.
TEST_F(CostCacheTest, RefreshesInOneTurnApplyInOrder) {
    append("-w", 1);
    bridge->createWorkspace("a", "/w");
    calls->clear();
    std::vector<std::uint64_t> seen;
    bridge->costs().signalChanged().connect([&] { seen.push_back(bridge->costs().forDirectory("/w").alltimeInputTokens); });
    services->refreshCostCacheAsync();
    append("-w", 2);
    bridge->createWorkspace("b", "/v");
    append("-v", 5);
    services->refreshCostCacheAsync();
    runLoopUntil([&] { return bridge->costs().forDirectory("/v").alltimeInputTokens == 5; });
    runLoopFor(std::chrono::milliseconds(200));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 3u) << "the newer result stays";
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]) << "never an older over a newer";
    EXPECT_EQ(bridge->costs().forDirectory("/w").alltimeInputTokens, 3u);
}

}  // namespace
}  // namespace oversight_test
