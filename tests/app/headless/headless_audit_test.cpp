// The audit day files of kessa-app-headless, with the real `kessa` client: what a SIGTERM leaves
// on disk, and what one timer tick writes and removes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "headless_fixture.hpp"
#include "pipelined_submits.hpp"

namespace headless_test {
namespace {
using Json = kessa::base::json::Json;

// The child runs in UTC, so the test knows the names of its day files.
const std::vector<std::string> kUtc{"TZ=UTC0"};

std::string dayFileName(int daysAgo) {
    const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) - std::chrono::days(daysAgo);
    const std::chrono::year_month_day ymd(day);
    char name[32];
    std::snprintf(name, sizeof name, "audit-%04d-%02u-%02u.jsonl", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return name;
}

TEST(HeadlessAudit, SigtermLeavesTheLaunchAndTheStartUpWorkspaceInTheDayFile) {
    testing_support::TempDir home;
    ServeProcess app(KESSA_APP_HEADLESS, home.path(), {}, kUtc);  // timers at 10 s: no tick comes
    const Ran list = kessa(home.path(), app.socket(), {"workspace", "list"});
    const std::string workspaceId = Json::parse(list.out).at("workspaces").at(0).at("id");
    EXPECT_FALSE(fs::exists(auditDir(home.path())));  // nothing flushed before the signal

    ASSERT_EQ(app.stop(), 0);
    const auto lines = auditLines(home.path());
    ASSERT_EQ(eventTypes(lines), (std::vector<std::string>{"AppLaunched", "WorkspaceCreated"}));
    EXPECT_EQ(lines[0].at("metadata"), R"({"version":"0.1.0-beta.21"})");
    EXPECT_EQ(lines[0].at("description"), "kessa launched");
    EXPECT_EQ(lines[1].at("workspace_id"), workspaceId);
    EXPECT_EQ(lines[1].at("metadata"), R"({"cwd":")" + home.path().string() + R"("})");
    EXPECT_TRUE(fs::exists(auditDir(home.path()) / dayFileName(0)));
}

// A second run appends to the day file the first run wrote; its restored workspace is not
// created again.
TEST(HeadlessAudit, ARestartAppendsToTheDayFile) {
    testing_support::TempDir home;
    for (int run = 0; run < 2; ++run) {
        ServeProcess app(KESSA_APP_HEADLESS, home.path(), {}, kUtc);
        ASSERT_EQ(app.stop(), 0);
    }
    EXPECT_EQ(eventTypes(auditLines(home.path())),
              (std::vector<std::string>{"AppLaunched", "WorkspaceCreated", "AppLaunched", "WorkspaceRestored"}));
}

// A request answered just before the signal is on disk after it: the final flush, synced.
TEST(HeadlessAudit, ASubmitRightBeforeSigtermLeavesItsLine) {
    testing_support::TempDir home;
    testing_support::write_file(home.path() / "task.md", "Tidy the parser\n");
    ServeProcess app(KESSA_APP_HEADLESS, home.path(), {}, kUtc);
    const Ran submit = kessa(home.path(), app.socket(), {"queue", "submit", (home.path() / "task.md").string()});
    ASSERT_EQ(submit.code, 0) << submit.out << submit.err;
    const std::string entryId = submittedId(submit);
    ASSERT_FALSE(entryId.empty()) << submit.out;
    ASSERT_EQ(app.stop(), 0);
    const auto lines = auditLines(home.path());
    const auto submitted = std::find_if(lines.begin(), lines.end(), [](const Json& l) {
        return l.value("event_type", "") == "QueueTaskSubmitted";
    });
    ASSERT_NE(submitted, lines.end()) << testing::PrintToString(eventTypes(lines));
    EXPECT_EQ(Json::parse(submitted->at("metadata").get<std::string>()).at("entry_id"), entryId);
}

// SIGTERM while four clients pipeline submits: each request is either answered and recorded, or
// never answered. The clients have requests waiting in the server when the signal comes.
TEST(HeadlessAudit, NoSubmitIsAnsweredAndThenLostAtSigterm) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        testing_support::TempDir home;
        ServeProcess app(KESSA_APP_HEADLESS, home.path(), {}, kUtc);
        PipelinedSubmits clients(app.socket(), 4, 2000);
        ASSERT_TRUE(waitFor([&] { return clients.acknowledged() >= 400; }));
        ASSERT_EQ(app.stop(), 0);
        const auto acked = clients.finish();
        const auto lost = lostSubmits(acked, submitsInAudit(home.path()));
        EXPECT_TRUE(lost.empty()) << lost.size() << " of " << acked.size()
                                  << " acknowledged submits have no audit event, " << lost.front() << " among them";
    }
}

TEST(HeadlessAudit, OneTickWritesTheDayFileAndRemovesStaleOnes) {
    testing_support::TempDir home;
    const fs::path dir = auditDir(home.path());
    for (const auto& name : {dayFileName(30), std::string("audit.jsonl"), dayFileName(1)})
        testing_support::write_file(dir / name, "{}\n");
    // A week of day files, so that the stale one is not among the eight newest the purge keeps.
    for (int daysAgo = 2; daysAgo <= 7; ++daysAgo) testing_support::write_file(dir / dayFileName(daysAgo), "{}\n");

    ServeProcess app(KESSA_APP_HEADLESS, home.path(), {"--tick-ms", "20"}, kUtc);
    ASSERT_FALSE(app.socket().empty());
    EXPECT_TRUE(waitFor([&] { return !fs::exists(dir / dayFileName(30)) && !fs::exists(dir / "audit.jsonl"); }));
    EXPECT_TRUE(fs::exists(dir / dayFileName(1)));
    // Written by the tick, while the server still runs.
    EXPECT_TRUE(waitFor([&] { return fs::exists(dir / dayFileName(0)); }));
    EXPECT_EQ(app.stop(), 0);
    const auto types = eventTypes(auditLines(home.path()));
    EXPECT_EQ(std::count(types.begin(), types.end(), "AppLaunched"), 1);  // flushed once, not again at the end
}

TEST(HeadlessAudit, BadTickArgumentsAreRefused) {
    testing_support::TempDir home;
    for (const std::string bad : {"0", "-5", "ten", "", "3600001"}) {
        const Ran r = headless(home.path(), {"--tick-ms", bad});
        EXPECT_EQ(r.code, 2) << bad;
        EXPECT_NE(r.err.find("--tick-ms needs a whole number of milliseconds"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace headless_test
