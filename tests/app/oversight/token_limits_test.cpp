// Plan limits: the tables, the request through a fake curl, the credential readers with a fake
// secret-tool (both given by path, never taken from PATH), and CoreBridge's cache, failure
// counting and reports under a real main loop.
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "services_fixture.hpp"
#include "curlrc_trap.hpp"
#include "fake_curl.hpp"
#include "fake_secret_tool.hpp"
#include "kessa/app/oversight/credentials.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/oversight/token_limits.hpp"
#include "log_capture.hpp"
#include "oversight_loop.hpp"

namespace oversight_test {
namespace {

using namespace controller_test;
using kessa::base::json::Json;
namespace limits = kessa::app::oversight::limits;
namespace credentials = kessa::app::oversight::credentials;
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A token with every character that curl's quoted values must escape.
const std::string kToken = "sk-ant-oat01-se\"cr\\et\r\nX";

// A program at "<home>/bin/<name>" running `body`, each run appended to "<name>.runs"; its path is
// what the code under test is given.
fs::path fakeTool(const testing_support::TempHome& home, const std::string& name, const std::string& body) {
    const fs::path dir = home.path() / "bin";
    fs::create_directories(dir);
    std::ofstream(dir / name) << "#!/bin/sh\necho run >> '" << (dir / (name + ".runs")).string() << "'\n" << body << "\n";
    fs::permissions(dir / name, fs::perms::owner_all);
    return dir / name;
}

std::size_t runs(const testing_support::TempHome& home, const std::string& name) {
    std::ifstream in(home.path() / "bin" / (name + ".runs"));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

// Programs of the same names first on PATH, which must never be the ones run: each run is counted
// as "<home>/bin/decoy.runs".
void decoysOnPath(testing_support::TempHome& home) {
    const fs::path dir = home.path() / "decoys";
    fs::create_directories(dir);
    fs::create_directories(home.path() / "bin");
    for (const char* name : {"curl", "secret-tool"}) {
        std::ofstream(dir / name) << "#!/bin/sh\necho run >> '" << (home.path() / "bin" / "decoy.runs").string() << "'\n";
        fs::permissions(dir / name, fs::perms::owner_all);
    }
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    if (!path.starts_with(dir.string())) home.set("PATH", dir.string() + ":" + path);
}

void writeCredentials(const testing_support::TempHome& home, const Json& oauth) {
    testing_support::write_file(home.path() / ".claude/.credentials.json", Json{{"claudeAiOauth", oauth}}.dump());
}

TEST(PlanTable, PlanFromSubscription) {
    struct Case {
        Json oauth;
        std::string planName;
        bool hasCaps;
    };
    const std::vector<Case> cases = {
        {{{"subscriptionType", "MAX"}, {"rateLimitTier", "default_claude_max_20x"}}, "Max (20x)", true},
        {{{"subscriptionType", "max"}, {"rateLimitTier", "default_claude_max_5x"}}, "Max (5x)", true},
        {{{"subscriptionType", "max"}, {"rateLimitTier", "MAX_20X"}}, "Max (5x)", true},  // case-sensitive tier
        {{{"subscriptionType", "max"}}, "Max (5x)", true},
        {{{"subscriptionType", "Pro"}}, "Pro", true},
        {{{"subscriptionType", "team"}}, "Team", true},
        {{{"subscriptionType", "enterprise"}}, "Enterprise", false},
        {{{"subscriptionType", "api"}}, "API", false},
        {{{"subscriptionType", "student"}}, "Student", true},
        {{{"subscriptionType", "gOLD plus"}}, "Gold Plus", true},
        {{{"subscriptionType", "élève"}}, "Élève", true},
        {Json::object(), "Pro", true},
        {{{"subscriptionType", 3}}, "Pro", true},
    };
    for (const auto& c : cases) {
        const auto plan = limits::planFor(c.oauth);
        EXPECT_EQ(plan.planName, c.planName) << c.oauth.dump();
        EXPECT_EQ(plan.hasCaps, c.hasCaps) << c.oauth.dump();
    }
}

TEST(PlanTable, DisplayMode) {
    const limits::Window none, some{42.0, std::nullopt};
    struct Case {
        limits::Plan plan;
        limits::Window five, seven;
        const char* mode;
    };
    const std::vector<Case> cases = {
        {{"Enterprise", false}, some, none, "utilization"},
        {{"API", false}, some, some, "dollar"},
        {{"Pro", true}, none, none, "dollar"},
        {{"Enterprise", false}, none, none, "dollar"},
        {{"Max (5x)", true}, none, some, "utilization"},
    };
    for (const auto& c : cases) EXPECT_EQ(limits::displayModeFor(c.plan, c.five, c.seven), c.mode) << c.plan.planName;

    // Windows: a missing field or one of another type stays absent.
    const Json reply = Json::parse(R"({"five_hour":{"utilization":12.5,"resets_at":7},"seven_day":"soon"})");
    const auto five = limits::window(reply, "five_hour");
    EXPECT_EQ(five.utilization, 12.5);
    EXPECT_FALSE(five.resetsAt);
    EXPECT_FALSE(limits::window(reply, "seven_day").utilization);
}

TEST(UsageRequest, TheTokenTravelsOnStandardInputOnly) {
    testing_support::TempHome home;
    testing_support::FakeCurl curl(home, R"(printf '{"five_hour":{}}')");
    const auto reply = limits::requestUsage(curl.executable(), kToken);
    ASSERT_TRUE(reply.started);
    EXPECT_EQ(reply.exitStatus, 0);
    EXPECT_EQ(reply.output, R"({"five_hour":{}})");
    EXPECT_EQ(curl.argv(), "-q\n-s\n-K\n-\n-H\nanthropic-beta: oauth-2025-04-20\n" + kessa::core::oauth_usage_url() + "\n");
    EXPECT_EQ(curl.input(), "header = \"Authorization: Bearer sk-ant-oat01-se\\\"cr\\\\et\\r\\nX\"\n");
}

TEST(UsageRequest, TheRealCurlReadsNoCurlrc) {
    if (!fs::exists("/usr/bin/curl")) GTEST_SKIP() << "no curl installed";
    using testing_support::CurlrcTrap;
    for (const auto place : {CurlrcTrap::Place::ConfigFolder, CurlrcTrap::Place::Home}) {
        testing_support::TempHome home;
        const CurlrcTrap trap(home, place);
        const auto reply = limits::requestUsage("/usr/bin/curl", kToken, seconds(5));
        ASSERT_TRUE(reply.started);
        EXPECT_FALSE(reply.timedOut);
        EXPECT_EQ(trap.received(), "");
    }
}

TEST(UsageRequest, AHangingCurlIsStoppedInTime) {
    testing_support::TempHome home;
    testing_support::FakeCurl curl(home, "exec sleep 60");
    const auto start = std::chrono::steady_clock::now();
    const auto reply = limits::requestUsage(curl.executable(), kToken, milliseconds(300));
    EXPECT_TRUE(reply.timedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));
}

TEST(Credentials, Readers) {
    testing_support::TempHome home;
    testing_support::LogCapture logs;
    decoysOnPath(home);
    // Nothing anywhere; secret-tool not installed.
    const fs::path absent = home.path() / "bin" / "secret-tool";
    EXPECT_FALSE(credentials::readClaudeOAuthCredentialsFromFile());
    EXPECT_FALSE(credentials::readClaudeOAuthCredentialsFromSecurityCLI(absent));
    EXPECT_FALSE(credentials::readClaudeOAuthCredentialsWithoutKeychain(absent));
    EXPECT_FALSE(credentials::readClaudeOAuthCredentialsFromKeychain(absent));
    bool logged = false;
    for (const auto& r : logs.records()) logged = logged || r.message == "keychain lookup found no item (secret-tool could not run)";
    EXPECT_TRUE(logged);

    // The file: a JSON object whose "claudeAiOauth" is an object.
    testing_support::write_file(home.path() / ".claude/.credentials.json", R"({"claudeAiOauth":"x"})");
    EXPECT_FALSE(credentials::readClaudeOAuthCredentialsFromFile());
    writeCredentials(home, {{"accessToken", "t"}});
    EXPECT_EQ(credentials::readClaudeOAuthCredentialsFromFile(), (Json{{"accessToken", "t"}}));

    // secret-tool before consent: "search", which never unlocks; the item's secret as it prints
    // it, whatever line breaks its label or secret hold; its exit status, its time limit.
    const fs::path tool = fakeTool(home, "secret-tool",
                                   R"(test "$*" = "search service Claude Code-credentials" || exit 3
echo 'it said something' >&2
printf '[/1]\nlabel = two\nsecret = {"claudeAiOauth":{}}\nlines\nsecret = {"claudeAiOauth":\n{"accessToken":"s"}}\n'
printf 'created = 2026-01-01 00:00:00\nmodified = 2026-01-01 00:00:00\nattribute.service = x\n')");
    EXPECT_EQ(credentials::readClaudeOAuthCredentialsFromSecurityCLI(tool), (Json{{"accessToken", "s"}}));
    EXPECT_EQ(credentials::readClaudeOAuthCredentialsWithoutKeychain(tool), (Json{{"accessToken", "t"}})) << "the file first";
    EXPECT_EQ(runs(home, "secret-tool"), 1u);
    // A locked keyring: the item without its secret.
    fakeTool(home, "secret-tool", R"(printf '[/1]\nlabel = x\ncreated = 2026-01-01 00:00:00\n')");
    EXPECT_FALSE(credentials::readClaudeOAuthCredentialsFromSecurityCLI(tool));
    fakeTool(home, "secret-tool", R"(printf '[/1]\nsecret = {"claudeAiOauth":{"accessToken":"s"}}\ncreated = x\n'; exit 1)");
    EXPECT_FALSE(credentials::readClaudeOAuthCredentialsFromSecurityCLI(tool));
    fakeTool(home, "secret-tool", "exec sleep 60");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(credentials::readClaudeOAuthCredentialsFromSecurityCLI(tool, milliseconds(300)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(10));

    // After consent: "lookup", which unlocks a locked keyring; the secret is its whole output.
    fakeTool(home, "secret-tool", R"(test "$*" = "lookup service Claude Code-credentials" || exit 3
printf '{"claudeAiOauth":{"accessToken":"k"}}')");
    EXPECT_EQ(credentials::readClaudeOAuthCredentialsFromKeychain(tool), (Json{{"accessToken", "k"}}));
    fakeTool(home, "secret-tool", "exit 1");
    EXPECT_FALSE(credentials::readClaudeOAuthCredentialsFromKeychain(tool));
    fakeTool(home, "secret-tool", "exec sleep 60");
    EXPECT_FALSE(credentials::readClaudeOAuthCredentialsFromKeychain(tool, milliseconds(300)));
    std::vector<std::string> failures;
    for (const auto& r : logs.records())
        if (r.message.starts_with("keychain lookup found no item")) failures.push_back(r.message);
    EXPECT_EQ(failures, (std::vector<std::string>{"keychain lookup found no item (secret-tool could not run)",
                                                  "keychain lookup found no item (secret-tool exit status 1)",
                                                  "keychain lookup found no item (secret-tool gave no answer in time)"}));
    EXPECT_EQ(runs(home, "decoy"), 0u);
}

// The services' limits with credentials in the file and a fake curl whose reply and exit status
// the test sets.
class LimitsTest : public ServicesTest {
protected:
    void SetUp() override {
        decoysOnPath(home);
        tools.curl = fakeTool(home, "curl", "cat > /dev/null; cat \"$HOME/reply\"; exit $(cat \"$HOME/status\")");
        tools.secretTool = fakeTool(home, "secret-tool", "exit 1");
        ServicesTest::SetUp();
        writeCredentials(home, {{"accessToken", kToken}, {"subscriptionType", "max"}, {"rateLimitTier", "x_20x"}});
        reply(R"({"five_hour":{"utilization":12.5,"resets_at":"2026-01-01T00:00:00Z"}})");
        consent();
    }
    // The credentials file is there: the consent comes without a question.
    void consent() {
        std::optional<bool> consented;
        services->requestKeychainConsent([&](bool answer) { consented = answer; });
        runLoopUntil([&] { return consented.has_value(); });
        ASSERT_TRUE(*consented);
    }
    ServicesParts servicesParts() override { return {.tools = tools, .planLimitsClock = [this] { return now; }}; }
    void reply(const std::string& body, int status = 0) {
        testing_support::write_file(home.path() / "reply", body);
        testing_support::write_file(home.path() / "status", std::to_string(status));
    }
    // One refresh, waited for on the main loop; then the cached record (Unknown when none).
    kessa::app::controller::TokenLimitsDTO refresh() {
        bool done = false;
        services->refreshTokenLimitsAsync([&] { done = true; });
        runLoopUntil([&] { return done; });
        kessa::app::controller::TokenLimitsDTO unknown;
        unknown.planName = "Unknown";
        return services->planLimits().cached().value_or(unknown);
    }
    void TearDown() override { EXPECT_EQ(runs(home, "decoy"), 0u) << "a program was taken from PATH"; }

    kessa::app::oversight::ToolPaths tools;
    kessa::base::Timestamp now = kessa::base::now_utc();
};

TEST_F(LimitsTest, NothingRunsWithoutConsent) {
    ServicesTest::SetUp();  // a fresh controller, not asked for consent
    ASSERT_FALSE(services->planLimits().consented());
    const auto limits = tickAndRead();
    EXPECT_EQ(limits.planName, "Unknown");
    EXPECT_TRUE(limits.hasCaps);
    EXPECT_EQ(limits.displayMode, "dollar");
    EXPECT_FALSE(limits.fiveHourUtilization);
    runLoopFor(milliseconds(200));
    EXPECT_EQ(runs(home, "curl"), 0u);
    EXPECT_EQ(runs(home, "secret-tool"), 0u);
}

TEST_F(LimitsTest, FetchesOnceAMinuteAndNeverLogsTheToken) {
    testing_support::LogCapture logs;
    // The first call answers at once with the default and starts the refresh.
    EXPECT_EQ(tickAndRead().planName, "Unknown");
    runLoopUntil([&] { return tickAndRead().planName != "Unknown"; });
    auto limits = tickAndRead();
    EXPECT_EQ(limits.planName, "Max (20x)");
    EXPECT_EQ(limits.displayMode, "utilization");
    EXPECT_EQ(limits.fiveHourUtilization, 12.5);
    EXPECT_EQ(limits.fiveHourResetsAt, "2026-01-01T00:00:00Z");
    EXPECT_FALSE(limits.sevenDayUtilization);
    EXPECT_EQ(runs(home, "curl"), 1u);
    EXPECT_EQ(runs(home, "secret-tool"), 0u) << "the file had them";

    now += seconds(30);
    reply(R"({"five_hour":{"utilization":50}})");
    EXPECT_EQ(tickAndRead().fiveHourUtilization, 12.5);
    runLoopFor(milliseconds(200));
    EXPECT_EQ(runs(home, "curl"), 1u) << "30 s later nothing runs";

    now += seconds(31);
    EXPECT_EQ(tickAndRead().fiveHourUtilization, 12.5) << "the stale record while the refresh runs";
    runLoopUntil([&] { return tickAndRead().fiveHourUtilization == 50; });
    EXPECT_EQ(runs(home, "curl"), 2u);

    bool sawKeys = false;
    for (const auto& r : logs.records()) {
        EXPECT_EQ(r.message.find("se\"cr"), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("sk-ant"), std::string::npos) << r.message;
        sawKeys = sawKeys || r.message == R"(usage API response keys=["five_hour"])";
    }
    EXPECT_TRUE(sawKeys);
}

TEST_F(LimitsTest, AuthenticationFailuresInARow) {
    struct Step {
        const char* reply;
        int status;
        std::int64_t failures;
        bool stale;
    };
    const std::vector<std::vector<Step>> sequences = {
        {{R"({"error":{"type":"authentication_error"}})", 0, 1, false},
         {R"({"error":"unauthorized"})", 0, 2, true},
         {R"({"five_hour":{"utilization":1}})", 0, 0, false}},
        {{R"({"error":{"type":"invalid_request_error"}})", 0, 1, false},
         {R"({"seven_day":{"utilization":2}})", 0, 0, false},
         {R"({"error":{"type":"server_error"}})", 22, 1, false}},  // a failed status counts too
        {{R"({"error":{"type":"rate_limit_error"}})", 0, 0, false}},
    };
    for (const auto& sequence : sequences) {
        SetUp();
        for (const auto& step : sequence) {
            reply(step.reply, step.status);
            now += seconds(61);
            refresh();
            EXPECT_EQ(services->planLimits().authFailures(), step.failures) << step.reply;
            EXPECT_EQ(services->planLimits().credentialsStale(), step.stale) << step.reply;
        }
    }
}

TEST_F(LimitsTest, AnErrorReplyKeepsTheLastRecordForAnotherMinute) {
    const auto good = refresh();
    reply(R"({"error":{"type":"rate_limit_error"}})");
    now += seconds(61);
    EXPECT_EQ(refresh().fiveHourUtilization, good.fiveHourUtilization);
    reply(R"({"five_hour":{"utilization":99}})");
    now += seconds(59);
    EXPECT_EQ(tickAndRead().fiveHourUtilization, 12.5) << "the error refreshed the time";
    EXPECT_EQ(runs(home, "curl"), 2u);
}

// The usage service refuses the first request: the plan is still the credentials' one, with no
// usage figures (the panel then says the usage data is unavailable, not that the credentials
// could not be read).
TEST_F(LimitsTest, AnErrorReplyAtTheFirstFetchGivesThePlanOfTheCredentials) {
    const std::vector<std::pair<std::string, int>> errors = {
        {R"({"error":{"type":"authentication_error"}})", 0},
        {R"({"error":{"type":"rate_limit_error"}})", 0},
        {R"({"error":{"type":"server_error"}})", 22},
    };
    for (const auto& [body, status] : errors) {
        SetUp();
        reply(body, status);
        const auto limits = refresh();
        EXPECT_EQ(limits.planName, "Max (20x)") << body;
        EXPECT_TRUE(limits.hasCaps) << body;
        EXPECT_EQ(limits.displayMode, "dollar") << body;
        EXPECT_FALSE(limits.fiveHourUtilization) << body;
        EXPECT_FALSE(limits.sevenDayUtilization) << body;
    }
}

TEST_F(LimitsTest, FailuresGiveTheDegradedRecord) {
    const std::vector<std::pair<std::string, int>> failures = {
        {"<html>bad gateway</html>", 0},  // not JSON
        {"[1]", 0},                       // not an object
        {"", 7},                          // no network: non-zero and empty, no authentication failure
    };
    for (const auto& [body, status] : failures) {
        SetUp();
        reply(body, status);
        const auto limits = refresh();
        EXPECT_EQ(limits.planName, "Max (20x)") << body;
        EXPECT_EQ(limits.displayMode, "dollar") << body;
        EXPECT_FALSE(limits.fiveHourUtilization) << body;
        EXPECT_EQ(services->planLimits().authFailures(), 0) << body;
    }
    // curl not to be found: not started.
    SetUp();
    fs::remove(tools.curl);
    const auto limits = refresh();
    EXPECT_EQ(limits.displayMode, "dollar");
    EXPECT_EQ(limits.planName, "Max (20x)");
}

TEST_F(LimitsTest, AHangingCurlEndsInTimeWithTheDegradedRecord) {
    fakeTool(home, "curl", "exec sleep 60");
    const auto start = std::chrono::steady_clock::now();
    const auto limits = refresh();
    EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(25));
    EXPECT_EQ(limits.planName, "Max (20x)");
    EXPECT_EQ(limits.displayMode, "dollar");
}

TEST_F(LimitsTest, CredentialsFromSecretToolThenTheKeychainOnce) {
    fs::remove(home.path() / ".claude/.credentials.json");
    testing_support::FakeSecretTool secretTool(tools.secretTool);
    secretTool.store(R"({"claudeAiOauth":{"accessToken":"s","subscriptionType":"enterprise"}})");
    EXPECT_EQ(refresh().planName, "Enterprise");
    EXPECT_EQ(tickAndRead().displayMode, "utilization");
    EXPECT_FALSE(services->planLimits().keychainFailed());
    EXPECT_EQ(secretTool.runs("lookup"), 0u) << "found without the keychain read";

    // Nowhere: the keychain is asked once, then no more; nothing is cached.
    testing_support::LogCapture logs;
    secretTool.clear();
    now += seconds(61);
    refresh();
    EXPECT_TRUE(services->planLimits().keychainFailed());
    now += seconds(61);
    refresh();
    EXPECT_EQ(secretTool.runs("lookup"), 1u);
    // No credentials is an ordinary state: said once, as progress (info), however often looked for.
    std::size_t keychain = 0, none = 0;
    for (const auto& r : logs.records()) {
        if (r.message.starts_with("keychain lookup found no item")) {
            ++keychain;
            EXPECT_EQ(r.level, spdlog::level::info) << r.message;
        }
        if (r.message.find("no credentials found") != std::string::npos) {
            ++none;
            EXPECT_EQ(r.level, spdlog::level::info) << r.message;
            EXPECT_EQ(r.message.find("security CLI"), std::string::npos) << r.message;
        }
    }
    EXPECT_EQ(keychain, 1u);
    EXPECT_EQ(none, 1u);
    EXPECT_EQ(runs(home, "curl"), 1u);
    // Found again, then lost again: said again, once.
    testing_support::write_file(home.path() / ".claude/.credentials.json", R"({"claudeAiOauth":{"accessToken":"f"}})");
    now += seconds(61);
    refresh();
    fs::remove(home.path() / ".claude/.credentials.json");
    for (int i = 0; i < 2; ++i) {
        now += seconds(61);
        refresh();
    }
    none = 0;
    for (const auto& r : logs.records()) none += r.message.find("no credentials found") != std::string::npos;
    EXPECT_EQ(none, 2u);
}

TEST_F(LimitsTest, TheSubscriptionFoundIsLoggedOncePerChange) {
    testing_support::LogCapture logs;
    const auto found = [&] {
        std::vector<std::string> lines;
        for (const auto& r : logs.records())
            if (r.message.starts_with("getTokenLimits — credentials found")) lines.push_back(r.message);
        return lines;
    };
    const std::string max = "getTokenLimits — credentials found, subscription=max";
    const std::string pro = "getTokenLimits — credentials found, subscription=pro";
    const auto fetchWith = [&](std::optional<std::string> subscription) {
        if (subscription)
            writeCredentials(home, {{"accessToken", kToken}, {"subscriptionType", *subscription}});
        else
            fs::remove(home.path() / ".claude/.credentials.json");
        now += seconds(61);
        refresh();
    };
    fetchWith("max");
    fetchWith("max");
    EXPECT_EQ(found(), std::vector<std::string>{max}) << "the same subscription again says nothing";
    fetchWith("pro");
    fetchWith("pro");
    EXPECT_EQ(found(), (std::vector<std::string>{max, pro}));
    fetchWith(std::nullopt);  // gone, then back: a change again
    fetchWith("pro");
    EXPECT_EQ(found(), (std::vector<std::string>{max, pro, pro}));
}

TEST_F(LimitsTest, CredentialsThatCanNoLongerBeReadGiveUnknownAndEveryChangeIsReported) {
    const auto callCount = [&] {
        const auto texts = callTexts();
        return std::count(texts.begin(), texts.end(), std::string("planLimits"));
    };
    EXPECT_EQ(refresh().planName, "Max (20x)");
    EXPECT_EQ(callCount(), 1) << "the first figures are reported at once";

    now += seconds(61);
    refresh();
    EXPECT_EQ(callCount(), 1) << "the same record again: nothing to report";

    fs::remove(home.path() / ".claude/.credentials.json");
    now += seconds(61);
    EXPECT_EQ(tickAndRead().planName, "Max (20x)") << "answered from the cache while the refresh runs";
    runLoopUntil([&] { return tickAndRead().planName == "Unknown"; });
    EXPECT_FALSE(tickAndRead().fiveHourUtilization);
    EXPECT_EQ(callCount(), 2);
    EXPECT_EQ(runs(home, "curl"), 2u);
}

}  // namespace
}  // namespace oversight_test
