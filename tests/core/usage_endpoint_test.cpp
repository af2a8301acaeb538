/*
 * Checks the usage request that is made by running curl, and how its reply becomes token limits. A
 * FakeCurl runs a small shell body in curl's place and records the arguments and standard input it
 * was given. fetch_oauth_usage returns nothing when the request or the reply's shape fails, and
 * TokenLimitInfo::from_oauth then turns a good reply's windows into dated values. The last test
 * runs the installed curl to see that it ignores configuration files.
 */
#include <chrono>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "kessa/base/file.hpp"
#include "kessa/core/usage_endpoint.hpp"
#include "curlrc_trap.hpp"
#include "fake_curl.hpp"

using namespace kessa;
using core::Plan;
using core::TokenLimitInfo;
namespace fs = std::filesystem;
using testing_support::FakeCurl;

namespace {

base::Timestamp at(std::string_view text) { return *base::parse_rfc3339(text); }

}  // namespace

// Follows one good reply from the command line to the limits; the unknown keys "extra" and "other"
// must be ignored.
TEST(UsageEndpoint, RequestAndReply) {
    testing_support::TempHome home;
    FakeCurl curl(home, R"(echo '{"five_hour":{"utilization":42.5,"resets_at":"2025-01-01T05:00:00.5Z","extra":[]},)"
                        R"("seven_day":{"utilization":12,"resets_at":"2025-01-01T00:00:00+02:00"},"other":1}')");
    auto reply = core::fetch_oauth_usage("tok-123");
    ASSERT_TRUE(reply);

    const std::string url = core::oauth_usage_url();
    EXPECT_TRUE(url.starts_with("https://") && url.ends_with("/api/oauth/usage")) << url;
    // -q has to be the first argument for curl to skip its configuration file. -f turns an HTTP
    // error into a failing exit code, and @- makes curl read a header from standard input.
    EXPECT_EQ(curl.argv(), "-q\n-s\n-f\n-H\n@-\n-H\nanthropic-beta: oauth-2025-04-20\n" + url + "\n");
    // The token travels through standard input, so it does not appear in the argument list that
    // other processes can see.
    EXPECT_EQ(curl.input(), "Authorization: Bearer tok-123\n");

    auto info = TokenLimitInfo::from_oauth(Plan::Max5, *reply);
    EXPECT_EQ(info.plan, Plan::Max5);
    EXPECT_TRUE(info.has_caps);
    EXPECT_EQ(info.five_hour, (core::UsageWindow{42.5, at("2025-01-01T05:00:00.5Z")}));
    // Midnight at +02:00 is 22:00 UTC on the day before.
    EXPECT_EQ(info.seven_day, (core::UsageWindow{12.0, at("2024-12-31T22:00:00Z")}));

    // These plans have no caps, yet the windows from the reply are still passed on.
    for (Plan p : {Plan::Enterprise, Plan::Api}) {
        auto none = TokenLimitInfo::from_oauth(p, *reply);
        EXPECT_FALSE(none.has_caps);
        EXPECT_TRUE(none.five_hour && none.seven_day);
    }
}

TEST(UsageEndpoint, RepliesThatGiveNoLimits) {
    struct Case {
        std::string_view name, body;
    };
    // Each body is run as the fake curl. 22 is the exit code curl uses with -f for an HTTP error.
    const Case cases[] = {
        {"http error", "exit 22"},
        {"window without resets_at", R"(echo '{"five_hour":{"utilization":1}}')"},
        {"not json", "echo '<html>'"},
        {"utilization as text", R"(echo '{"seven_day":{"utilization":"1","resets_at":"2025-01-01T00:00:00Z"}}')"},
    };
    for (const auto& c : cases) {
        testing_support::TempHome home;
        FakeCurl curl(home, c.body);
        EXPECT_FALSE(core::fetch_oauth_usage("t")) << c.name;
    }

    testing_support::TempHome home;
    home.set("PATH", (home.path() / "empty").string());
    EXPECT_FALSE(core::fetch_oauth_usage("t"));  // no curl at all
}

// A null window or an unreadable date does not reject the whole reply, unlike a missing resets_at:
// the fetch succeeds and the window is dropped later.
TEST(UsageEndpoint, WindowsThatCannotBeRead) {
    testing_support::TempHome home;
    FakeCurl curl(home, R"(echo '{"five_hour":null,"seven_day":{"utilization":3,"resets_at":"next week"}}')");
    auto reply = core::fetch_oauth_usage("t");
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->five_hour);
    auto info = TokenLimitInfo::from_oauth(Plan::Pro, *reply);
    EXPECT_FALSE(info.five_hour);
    EXPECT_FALSE(info.seven_day);  // dropped: its reset time is not a date-time
}

TEST(UsageEndpoint, HungCurlIsStoppedAtTheTimeLimit) {
    testing_support::TempHome home;
    FakeCurl curl(home, "sleep 30");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(core::fetch_oauth_usage("t", std::chrono::milliseconds(1000)));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Slightly under the one-second limit to allow for timer slack. The upper bound is far below
    // the 30 seconds the script sleeps, so waiting for it to end would fail.
    EXPECT_GE(elapsed, std::chrono::milliseconds(900));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(UsageEndpoint, TheRealCurlReadsNoCurlrc) {
    if (!std::filesystem::exists("/usr/bin/curl")) GTEST_SKIP() << "no curl installed";
    using testing_support::CurlrcTrap;
    for (const auto place : {CurlrcTrap::Place::ConfigFolder, CurlrcTrap::Place::Home}) {
        testing_support::TempHome home;
        home.set("PATH", "/usr/bin:/bin");
        const CurlrcTrap trap(home, place);
        // The fetch is expected to fail in any case; the real check is that nothing arrived at the
        // trap.
        EXPECT_FALSE(core::fetch_oauth_usage("tok-123", std::chrono::seconds(5)));
        EXPECT_EQ(trap.received(), "");
    }
}
