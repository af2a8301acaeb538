/*
 * Checks the cost and token limit records, which join two sources: token counts from journal files
 * under the home folder, and usage windows fetched by running curl. The fixture writes journals
 * and credentials into the temporary home, and a fake curl answers with a scripted reply. The
 * configured plan sets the plan name and, together with the reply, whether the display mode is
 * "dollar" or "utilization". The last tests cover a poisoned lock and a request that is still
 * running.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bridge_fixture.hpp"
#include "fake_curl.hpp"
#include "kessa/core/cost_tracker.hpp"
#include "poll_until.hpp"

using namespace kessa;
using namespace kessa::bridge;
using bridge_test::BridgeTest;
using testing_support::FakeCurl;
namespace fs = std::filesystem;
using testing_support::write_file;

namespace {

// Builds one journal line. Each line carries 3 cache read and 4 cache creation tokens, so cache
// totals show how many lines were counted; the closing newline lets calls be joined into one file.
std::string assistant(std::string_view model, int in, int out, std::string_view timestamp) {
    return R"({"type":"assistant","timestamp":")" + std::string(timestamp) + R"(","message":{"model":")" +
           std::string(model) + R"(","usage":{"input_tokens":)" + std::to_string(in) + R"(,"output_tokens":)" +
           std::to_string(out) + R"(,"cache_read_input_tokens":3,"cache_creation_input_tokens":4}}})" "\n";
}

// Shell code for the fake curl. One reset time has a fraction and the other an offset of two
// hours, so both must be rewritten before they match the expected UTC texts.
const char* kWindows = R"(echo '{"five_hour":{"utilization":42.5,"resets_at":"2025-01-01T05:00:00.5Z"},)"
                       R"("seven_day":{"utilization":12,"resets_at":"2025-01-01T00:00:00+02:00"}}')";

// Adds input files to the bridge fixture. A test that leaves out journals() has no sessions to
// sum, and one that leaves out credentials() has no token file.
class CostTest : public BridgeTest {
protected:
    // Two sessions of the project "/proj/app", and one of its parent folder.
    void journals() {
        const auto projects = home.path() / ".claude/projects";
        write_file(projects / "-proj-app/one.jsonl", assistant("claude-sonnet-4", 100, 200, "2025-01-01T10:00:00Z") +
                                                     assistant("claude-sonnet-4", 1, 2, "2025-01-01T11:00:00Z"));
        write_file(projects / "-proj-app/two.jsonl", assistant("claude-sonnet-4", 1000, 0, "2025-01-02T10:00:00Z"));
        // The parent folder's session counts toward "/proj/app" too, which is why three sessions
        // are expected there.
        write_file(projects / "-proj/up.jsonl", assistant("claude-sonnet-4", 5, 5, "2025-01-03T10:00:00Z"));
    }
    void credentials(std::string_view token = "tok-1") {
        write_file(home.path() / ".claude/.credentials.json",
              R"({"claudeAiOauth":{"accessToken":")" + std::string(token) + R"("}})");
    }
};

}  // namespace

TEST_F(CostTest, NothingToMeasureIsTheAllZeroRecord) {
    // There is no workspace at first, then one with an empty directory; neither gives a project to
    // measure.
    EXPECT_EQ(bridge->get_project_cost(), ProjectCostDTO{});
    bridge->create_workspace("empty cwd", "");
    EXPECT_EQ(bridge->get_project_cost(), ProjectCostDTO{});
}

TEST_F(CostTest, JournalSumsWithoutCredentialsAreInDollars) {
    journals();
    bridge->create_workspace("app", "/proj/app");
    // The dollar amounts come from the core tracker, so the test holds no prices; only the token
    // counts are written out.
    const auto sum = core::CostTracker::for_project_detailed("/proj/app");
    ASSERT_EQ(sum.sessions.size(), 3u);

    const ProjectCostDTO cost = bridge->get_project_cost();
    // Input is 100 + 1 + 1000 + 5 = 1106 and output is 200 + 2 + 0 + 5 = 207. Four lines give 4 *
    // 3 = 12 cache read and 4 * 4 = 16 cache creation tokens.
    EXPECT_EQ(cost, (ProjectCostDTO{sum.session_cost_usd, 1106, 207, 12, 16, sum.alltime_cost_usd, 1106, 207, 12, 16, 3,
                                    "Pro", "dollar", std::nullopt, std::nullopt}));
    EXPECT_GT(cost.alltime_cost_usd, 0.0);

    bridge->config_set("plan", "max5");
    // The two records name a plan differently: "Max (5x)" in the cost record, "Max5" in the
    // limits.
    EXPECT_EQ(bridge->get_project_cost().plan_name, "Max (5x)");
    EXPECT_EQ(bridge->get_token_limits(),
              (TokenLimitsDTO{"Max5", true, "dollar", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    bridge->config_set("plan", "api");
    EXPECT_EQ(bridge->get_token_limits(),
              (TokenLimitsDTO{"Api", false, "dollar", std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(CostTest, UsageWindowsFromTheEndpoint) {
    credentials("tok-9");
    FakeCurl curl(home, kWindows);
    bridge->create_workspace("app", "/proj/app");
    bridge->config_set("plan", "max20");

    const ProjectCostDTO cost = bridge->get_project_cost();
    EXPECT_EQ(cost.plan_name, "Max (20x)");
    EXPECT_EQ(cost.display_mode, "utilization");
    EXPECT_EQ(cost.five_hour_utilization, 42.5);
    EXPECT_EQ(cost.seven_day_utilization, 12.0);
    // No journals were written, so the windows are reported even when there are no sessions.
    EXPECT_EQ(cost.session_count, 0u);
    EXPECT_EQ(curl.input(), "Authorization: Bearer tok-9\n");

    // Midnight at +02:00 is 22:00 UTC on the day before, hence 2024-12-31; the fraction .5 is
    // written as .500.
    EXPECT_EQ(bridge->get_token_limits(), (TokenLimitsDTO{"Max20", true, "utilization", 42.5,
                                                          "2025-01-01T05:00:00.500+00:00", 12.0,
                                                          "2024-12-31T22:00:00+00:00"}));
    // A plan without allowances shows dollars even when the endpoint reports windows.
    bridge->config_set("plan", "enterprise");
    EXPECT_EQ(bridge->get_token_limits(), (TokenLimitsDTO{"Enterprise", false, "dollar", 42.5,
                                                          "2025-01-01T05:00:00.500+00:00", 12.0,
                                                          "2024-12-31T22:00:00+00:00"}));
    EXPECT_EQ(bridge->get_project_cost().display_mode, "dollar");
}

TEST_F(CostTest, FailedOrEmptyRepliesGiveNoWindows) {
    credentials();
    bridge->create_workspace("app", "/proj/app");
    // The first reply is a failing command, the second a success without any window. Both must end
    // in the same record.
    const std::pair<const char*, TokenLimitsDTO> cases[] = {
        {"exit 22", {"Pro", true, "dollar", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
        {"echo '{}'", {"Pro", true, "dollar", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
    };
    for (const auto& [body, expected] : cases) {
        FakeCurl curl(home, body);
        EXPECT_EQ(bridge->get_token_limits(), expected) << body;
        EXPECT_EQ(bridge->get_project_cost().display_mode, "dollar") << body;
    }
}

TEST_F(CostTest, PoisonedLockGoesOnWithoutTheState) {
    journals();
    bridge->create_workspace("app", "/proj/app");
    bridge->config_set("plan", "api");
    // The workspace, its journals and the plan are in place before the lock is poisoned, so the
    // zero record and the "Pro" name below can only come from the state being out of reach.
    poison();
    EXPECT_EQ(bridge->get_project_cost(), ProjectCostDTO{});
    EXPECT_EQ(bridge->get_token_limits().plan_name, "Pro");  // the configured plan is out of reach
}

TEST_F(CostTest, TheUsageRequestRunsWithoutTheLock) {
    credentials();
    // Two files serve as signals: the fake curl creates "started" once it runs, and then loops
    // until the test creates "go".
    const auto started = home.path() / "started";
    const auto go = home.path() / "go";
    // The request lasts until this test lets it end, however long a busy machine takes between
    // the steps below.
    FakeCurl curl(home, "touch '" + started.string() + "'; while [ ! -e '" + go.string() + "' ]; do sleep 0.02; done; " +
                            kWindows);
    std::atomic<bool> done = false;
    std::thread slow([&] {
        EXPECT_EQ(bridge->get_token_limits().display_mode, "utilization");
        done = true;
    });
    // Without this wait the workspace could be created before the request began, and the test
    // would prove nothing.
    EXPECT_TRUE(testing_support::pollUntil([&] { return fs::exists(started); }));
    // The request is under way; the facade still answers.
    bridge->create_workspace("meanwhile", "/m");
    // The create call returned while the request was still held back. Had the request kept the
    // lock, that call would have blocked and "go" would never be written.
    EXPECT_FALSE(done);
    // This has to come before the join, since the thread cannot finish until the file exists.
    write_file(go, "");
    slow.join();
}
