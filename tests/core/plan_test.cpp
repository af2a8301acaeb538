/*
 * Pins how a plan is named, read from loose text, and detected from configured text or from
 * journals, and how the credentials file yields a token and a tier. The tests that touch files
 * create a TempHome first, and the code under test then reads the .claude folder below it, so that
 * object must exist before such a call. Steps inside a test build on each other: a journal or
 * credentials file written earlier still counts in later expectations until it is overwritten or
 * removed.
 */
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kessa/core/credentials.hpp"
#include "kessa/core/plan.hpp"
#include "temp_home.hpp"

using namespace kessa;
using core::Plan;
namespace fs = std::filesystem;
using testing_support::write_file;

namespace {

// The doubled braces come out of fmt as single ones, and the lone {} takes the tier. A second call
// replaces the file, so a test can change the tier midway.
void write_tier(const testing_support::TempHome& home, std::string_view tier) {
    write_file(home.path() / ".claude/.credentials.json",
          fmt::format(R"({{"claudeAiOauth":{{"accessToken":"t","rateLimitTier":"{}"}}}})", tier));
}

// A journal with the given numbers of opus and sonnet assistant messages, modified `age` seconds
// before a fixed moment.
void journal(const fs::path& path, int opus, int sonnet, int age) {
    // The word opus in this user message must not count, since detection goes by the model of
    // assistant messages. Were it counted, the five journals read at the end of the detection test
    // would give 7 opus instead of 2.
    std::string text = R"({"type":"user","message":{"content":"opus please"}})" "\n";
    for (int i = 0; i < opus; ++i) text += R"({"type":"assistant","message":{"model":"claude-3-opus"}})" "\n";
    for (int i = 0; i < sonnet; ++i) text += R"({"type":"assistant","message":{"model":"claude-sonnet-4"}})" "\n";
    write_file(path, text);
    // Both the access and the modification time are set, and only after the write, which would
    // otherwise leave the current time on the file.
    timespec t[2] = {{1'700'000'000 - age, 0}, {1'700'000'000 - age, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
}

}  // namespace

TEST(Plan, NamesAndCaps) {
    struct Case {
        Plan plan;
        std::string_view name, display;
        bool caps;
    };
    const Case cases[] = {
        {Plan::Pro, "Pro", "Pro", true},
        {Plan::Max5, "Max5", "Max (5x)", true},
        {Plan::Max20, "Max20", "Max (20x)", true},
        {Plan::Team, "Team", "Team", true},
        {Plan::Enterprise, "Enterprise", "Enterprise", false},
        {Plan::Api, "Api", "API", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.plan.name(), c.name);
        EXPECT_EQ(c.plan.display_name(), c.display);
        EXPECT_EQ(c.plan.has_caps(), c.caps) << c.name;
    }
}

TEST(Plan, FromLooseText) {
    testing_support::TempHome home;  // no credentials file
    struct Case {
        std::string_view text;
        Plan expected;
    };
    // Case is ignored, and unknown or empty text falls back to Pro. With no credentials file there
    // is no tier, so a loose "max" or "maximal" ends at Max5.
    const Case cases[] = {
        {"MAX (20X)", Plan::Max20}, {"max_20", Plan::Max20}, {"Max_5", Plan::Max5},      {"max (5x)", Plan::Max5},
        {"API", Plan::Api},         {"Team", Plan::Team},    {"ENTERPRISE", Plan::Enterprise}, {"pro", Plan::Pro},
        {"pro plan", Plan::Pro},    {"ultra", Plan::Pro},    {"m", Plan::Pro},          {"", Plan::Pro},
        {" pro", Plan::Pro},        {"max", Plan::Max5},     {"Max 5x", Plan::Max5},    {"maximal", Plan::Max5},
    };
    for (const auto& c : cases) EXPECT_EQ(Plan::from_str_loose(c.text), c.expected) << c.text;

    write_tier(home, "default_claude_max_20x");
    EXPECT_EQ(Plan::from_str_loose("max"), Plan::Max20);
    EXPECT_EQ(Plan::from_str_loose("Max 5x"), Plan::Max20);  // only the tier decides loose "max" texts
    EXPECT_EQ(Plan::from_str_loose("max5"), Plan::Max5);
    // The tier is matched with its case, unlike the loose text: the capital X no longer means
    // Max20, so "max" drops back to Max5.
    write_tier(home, "default_claude_max_20X");
    EXPECT_EQ(Plan::from_str_loose("max"), Plan::Max5);
}

TEST(Plan, DetectFromNewestJournals) {
    testing_support::TempHome home;
    EXPECT_EQ(Plan::detect(std::nullopt), Plan::Pro);  // no projects folder
    EXPECT_EQ(Plan::detect("team"), Plan::Team);

    const auto projects = home.path() / ".claude/projects";
    fs::create_directories(projects);
    EXPECT_EQ(Plan::detect(std::nullopt), Plan::Pro);  // no journals

    journal(projects / "-a/one.jsonl", 3, 0, 10);
    journal(projects / "-b/two.jsonl", 0, 1, 20);
    EXPECT_EQ(Plan::detect(std::nullopt), Plan::Max5);  // 3 opus > 2 x 1 sonnet
    EXPECT_EQ(Plan::detect(""), Plan::Max5);             // an empty configured text means none

    // The comparison is strict: 2 opus is not more than 2 x 1 sonnet, so the result is Pro.
    journal(projects / "-a/one.jsonl", 2, 0, 10);
    EXPECT_EQ(Plan::detect(std::nullopt), Plan::Pro);  // 2 opus, 1 sonnet

    // Both words in one model count as opus only.
    write_file(projects / "-a/both.jsonl", R"({"type":"assistant","message":{"model":"opus-sonnet"}})" "\n");
    // 2 + 1 opus against 1 sonnet gives 3 > 2. Had the mixed model counted for sonnet as well, it
    // would be 3 against 4 and the result Pro.
    EXPECT_EQ(Plan::detect(std::nullopt), Plan::Max5);
    fs::remove(projects / "-a/both.jsonl");

    // Journals outside the one level of project folders, and the sixth newest, are not read.
    journal(projects / "top.jsonl", 50, 0, 0);
    journal(projects / "-a/nested/deep.jsonl", 50, 0, 0);
    journal(projects / "-c/3.jsonl", 0, 0, 3);
    journal(projects / "-c/4.jsonl", 0, 0, 4);
    journal(projects / "-c/5.jsonl", 0, 0, 5);
    // Newest first, the five read are 3, 4, 5, one and two, so these 50 opus messages stay out and
    // the count is still 2 to 1.
    journal(projects / "-c/old.jsonl", 50, 0, 100);
    EXPECT_EQ(Plan::detect(std::nullopt), Plan::Pro);
    journal(projects / "-c/old.jsonl", 50, 0, 1);  // now among the five newest
    EXPECT_EQ(Plan::detect(std::nullopt), Plan::Max5);
}

TEST(Credentials, TokenAndTier) {
    testing_support::TempHome home;
    EXPECT_FALSE(core::read_oauth_token());
    struct Case {
        std::string_view file;
        std::optional<std::string> token, tier;
    };
    // A repeated key takes its last value. A token of the wrong type, a wrong parent, an array at
    // the top or cut-off JSON gives no value rather than an error, and an expiresAt of 1 does not
    // hold the token back.
    const Case cases[] = {
        {R"({"claudeAiOauth":{"accessToken":"sk-1","rateLimitTier":"max_20x","expiresAt":1}})", "sk-1", "max_20x"},
        {R"({"claudeAiOauth":{"accessToken":"a","accessToken":"b"}})", "b", std::nullopt},
        {R"({"claudeAiOauth":{"accessToken":42}})", std::nullopt, std::nullopt},
        {R"({"other":{"accessToken":"sk-1"}})", std::nullopt, std::nullopt},
        {R"({"claudeAiOauth":"sk-1"})", std::nullopt, std::nullopt},
        {R"([{"claudeAiOauth":{"accessToken":"sk-1"}}])", std::nullopt, std::nullopt},
        {R"({"claudeAiOauth":{"accessToken":"sk-1")", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        write_file(core::credentials_path(), c.file);
        EXPECT_EQ(core::read_oauth_token(), c.token) << c.file;
        EXPECT_EQ(core::read_rate_limit_tier(), c.tier) << c.file;
    }
}
