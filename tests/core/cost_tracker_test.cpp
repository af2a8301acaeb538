/*
 * Checks how token use and cost are gathered from the JSONL journals kept under `.claude/projects`
 * in the home folder. A working directory is turned into folder names, the folders of it and its
 * ancestors are read, each line is parsed into a usage record, and the records are priced and
 * summed per session and overall. The tests write journals into a temporary home and compare the
 * totals with figures worked out by hand and, once, with a separate plain implementation. Further
 * tests take single stages alone: folder names, prices and line parsing.
 */
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "journal_oracle.hpp"
#include "kessa/core/cost_tracker.hpp"
#include "kessa/core/pricing.hpp"
#include "temp_home.hpp"

using namespace kessa;
using core::CachedUsageEntry;
using core::CostTracker;
namespace fs = std::filesystem;
using testing_support::write_file;

namespace {

fs::path projects(const testing_support::TempHome& home) { return home.path() / ".claude" / "projects"; }

// Builds one journal line in the nested form, without a line feed, so callers choose the line
// ending or leave it out. The texts go in unescaped and must not contain quotes or backslashes.
std::string assistant(std::string_view model, std::uint64_t in, std::uint64_t out, std::uint64_t cache_read,
                      std::uint64_t cache_write, std::string_view timestamp) {
    // Doubled braces are how fmt writes a literal brace; the single pairs are the places filled
    // from the arguments.
    return fmt::format(
        R"({{"type":"assistant","timestamp":"{}","message":{{"model":"{}","usage":{{"input_tokens":{},"output_tokens":{},"cache_read_input_tokens":{},"cache_creation_input_tokens":{}}}}}}})",
        timestamp, model, in, out, cache_read, cache_write);
}

// Dereferences the result unchecked, so the text must be a valid RFC 3339 time.
base::Timestamp at(std::string_view text) { return *base::parse_rfc3339(text); }

// Builds an expected parse result; the cache counts stay at their defaults, so it suits lines that
// yield none.
CachedUsageEntry record(std::string model, std::uint64_t in, std::uint64_t out = 0,
                        std::optional<base::Timestamp> timestamp = std::nullopt) {
    CachedUsageEntry e;
    e.model = std::move(model);
    e.input_tokens = in;
    e.output_tokens = out;
    e.timestamp = timestamp;
    return e;
}

// Splits a nanosecond count into whole seconds and the rest, and sets access and modification time
// alike. It returns nothing because `ASSERT_EQ` needs a void function.
void set_mtime(const fs::path& path, base::Timestamp t) {
    auto ns = t.time_since_epoch().count();
    timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace

TEST(CostTracker, MixedJournalSet) {
    testing_support::TempHome home;
    // Three of these lines are passed over: the user message, the one cut short and the one with
    // an invalid byte. The line holding nothing but cache reads adds nothing either, and the blank
    // one is ignored. The last line has no line feed and an unreadable time, yet its tokens count.
    const std::string s1 = assistant("claude-opus-4", 1000, 2000, 3000, 4000, "2025-01-01T10:00:00Z") + "\n" +
                           assistant("claude-sonnet-4", 10, 20, 30, 40, "2025-01-01T09:00:00+01:00") + "\r\n" +
                           R"({"type":"user","message":{"role":"user","content":"what is \"usage\"?"}})" "\n" +
                           // cut short while the agent was still writing it
                           R"({"type":"assistant","message":{"model":"claude-opus-4","usage":{"input_tokens":5)" "\n" +
                           // not valid UTF-8: only this line is lost
                           R"({"type":"assistant","message":{"model":"claude-opus-4 )" "\xff" R"(","usage":{"input_tokens":9}}})" "\n" +
                           R"({"model":"x","inputTokens":0,"outputTokens":7,"cacheReadInputTokens":1})" "\n" +
                           R"({"cacheReadInputTokens":500})" "\n" +
                           "   \t\n" +
                           assistant("claude-opus-4", 1, 1, 0, 0, "yesterday");
    write_file(projects(home) / "-a-b" / "s1.jsonl", s1);
    // Lies in the folder of the parent "/a", so it must be included when the costs of "/a/b" are
    // asked for.
    write_file(projects(home) / "-a" / "s2.jsonl", assistant("", 1'000'000, 0, 0, 0, "2025-02-01T00:00:00Z") + "\n");
    write_file(projects(home) / "-a" / "only-users.jsonl", R"({"type":"user","message":{"content":"x"}})" "\n");
    // The upper-case ending, the ".bak" suffix and the unrelated folder must each keep a file out
    // of the totals.
    write_file(projects(home) / "-a" / "notes.JSONL", assistant("m", 5, 5, 5, 5, "2025-01-01T00:00:00Z"));
    write_file(projects(home) / "-a" / "s2.jsonl.bak", assistant("m", 5, 5, 5, 5, "2025-01-01T00:00:00Z"));
    write_file(projects(home) / "-x" / "elsewhere.jsonl", assistant("m", 5, 5, 5, 5, "2025-01-01T00:00:00Z"));
    // A pipe would never end and a folder cannot be read: both are passed over.
    ASSERT_EQ(::mkfifo((projects(home) / "-a" / "pipe.jsonl").c_str(), 0600), 0);
    fs::create_directories(projects(home) / "-a" / "folder.jsonl");

    auto s = CostTracker::for_project_detailed("/a/b");
    // Two sessions from four candidates in the searched folders: a journal without usage makes no
    // session, and neither does the pipe or the folder.
    ASSERT_EQ(s.sessions.size(), 2u);
    const auto& first = s.sessions[0];
    EXPECT_EQ(first.session_id, "s1");
    // 1000 + 10 + 0 + 1, from the four lines that count. Output is 2000 + 20 + 7 + 1 = 2028 in the
    // same way, and cache reads are 3000 + 30 + 1 = 3031, without the 500 from the cache-only
    // line.
    EXPECT_EQ(first.input_tokens, 1011u);
    EXPECT_EQ(first.output_tokens, 2028u);
    EXPECT_EQ(first.cache_read_tokens, 3031u);
    EXPECT_EQ(first.cache_write_tokens, 4040u);
    // One term for each counted line. The first, per million tokens, is 1000 at 15, 2000 at 75,
    // 3000 at 1.5 and 4000 at 18.75: 0.015 + 0.15 + 0.0045 + 0.075 = 0.2445.
    EXPECT_DOUBLE_EQ(first.cost_usd, 0.2445 + 0.000489 + 0.0001053 + 0.00009);
    // Written in the journal as 09:00 at +01:00, so times are compared as instants. The line dated
    // "yesterday" takes no part in the range.
    EXPECT_EQ(first.first_timestamp, at("2025-01-01T08:00:00Z"));
    EXPECT_EQ(first.last_timestamp, at("2025-01-01T10:00:00Z"));
    EXPECT_EQ(s.sessions[1].session_id, "s2");
    EXPECT_DOUBLE_EQ(s.sessions[1].cost_usd, 3.0);

    EXPECT_EQ(s.alltime_input_tokens, 1'001'011u);
    EXPECT_EQ(s.alltime_cache_write_tokens, 4040u);
    EXPECT_DOUBLE_EQ(s.alltime_cost_usd, first.cost_usd + 3.0);
    // Without a starting time the session figures cover everything, so they equal the all-time
    // ones.
    EXPECT_EQ(s.session_input_tokens, s.alltime_input_tokens);
    EXPECT_EQ(s.session_cost_usd, s.alltime_cost_usd);
    EXPECT_EQ(s, testing_support::plain_project_summary("/a/b"));

    EXPECT_EQ(CostTracker::for_project_detailed("/nowhere"), core::ProjectCostSummary{});
}

TEST(CostTracker, SessionWindow) {
    testing_support::TempHome home;
    // Start of the session window. The token counts below are distinct powers of ten, so a sum
    // shows directly which lines were taken in.
    const auto since = at("2025-03-01T12:00:00Z");
    const auto old = projects(home) / "-p" / "old.jsonl";
    write_file(old, assistant("m", 1, 0, 0, 0, "2025-03-01T12:00:00Z") + "\n" +  // exactly at `since`: in
                   assistant("m", 10, 0, 0, 0, "2025-03-01T11:59:59Z") + "\n" +  // before: out
                   R"({"inputTokens":100})" "\n");  // no time of its own, file older than `since`: out
    // Must follow the write, which would set the modification time anew. This time stands in for
    // lines that carry none of their own.
    set_mtime(old, at("2025-02-01T00:00:00Z"));
    const auto fresh = projects(home) / "-p" / "fresh.jsonl";
    write_file(fresh, R"({"inputTokens":1000})" "\n");  // no time of its own, file newer: in
    set_mtime(fresh, at("2025-04-01T00:00:00Z"));

    auto s = CostTracker::for_project_detailed("/p", since);
    // 1 from the line exactly at the start and 1000 from the newer file. The all-time sum adds the
    // 10 and the 100 that lie outside the window.
    EXPECT_EQ(s.session_input_tokens, 1001u);
    EXPECT_EQ(s.alltime_input_tokens, 1111u);
    // The per-session list is not narrowed by the window; its sum equals the all-time figure.
    std::uint64_t in_entries = 0;
    for (const auto& e : s.sessions) in_entries += e.input_tokens;
    EXPECT_EQ(in_entries, 1111u);
}

TEST(CostTracker, JournalFoldersOfDirectoryAndAncestors) {
    testing_support::TempHome home;
    // Has to run before the loop below creates the folders.
    EXPECT_TRUE(core::project_dirs_for_cwd("/a/b").empty());  // no projects folder at all

    // Grows by one level per round, so `names[i]` holds the path down to level i and `names[0]`
    // stands for the root.
    std::string deep;
    std::vector<std::string> names = {"-"};
    for (int i = 1; i <= 25; ++i) {
        deep += "/d" + std::to_string(i);
        names.push_back(deep);
    }
    // Changes the names in place, because the checks at the end compare folder names with these
    // same elements.
    for (auto& n : names) {
        std::replace(n.begin(), n.end(), '/', '-');
        fs::create_directories(projects(home) / n);
    }
    for (auto n : {"-a-b", "-a", "-a-b.c_d", "-a-b-", "-a-x-y", "-a-x.y"}) fs::create_directories(projects(home) / n);

    struct Case {
        std::string cwd;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"/a/b", {"-a-b", "-a", "-"}},
        {"/a/b.c_d", {"-a-b.c_d", "-a", "-"}},
        {"/a/b/", {"-a-b-", "-a", "-"}},  // the text as given first, then its parents
        {"/a/x.y", {"-a-x-y", "-a-x.y", "-a", "-"}},  // the agent's name, then the older one
        {"/", {"-"}},
        {"/zz/a", {"-"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        // Compares last path components in the order returned: the directory itself first, then
        // its ancestors up to the root. Ancestors without a folder, such as "/zz", are left out.
        for (const auto& d : core::project_dirs_for_cwd(c.cwd)) got.push_back(d.filename().string());
        EXPECT_EQ(got, c.expected) << c.cwd;
    }

    auto dirs = core::project_dirs_for_cwd(deep);
    // At most 20 levels are searched, counted from the deepest: 25 down to 6 makes 20, although
    // folders exist for all the others.
    ASSERT_EQ(dirs.size(), 20u);
    EXPECT_EQ(dirs.front().filename(), names[25]);
    EXPECT_EQ(dirs.back().filename(), names[6]);  // "/d1/…/d6"; the five levels above it and "-" stay unread
}

// The names the agent (claude 2.1.348) gave these working directories, each read off the folder
// it made under ~/.claude/projects when run there.
TEST(CostTracker, FolderNamesAsTheAgentMakesThem) {
    const std::string d120(120, 'd');
    // The prefix has 14 characters and the filler 186, which makes exactly 200, the longest name
    // that is kept whole. One "x" more brings in the cut and the added hash.
    const std::string pad200 = "/tmp/k.4SQy/t/" + std::string(186, 'x');
    struct Case {
        std::string directory, name;
    };
    // Characters other than ASCII letters and digits turn into "-", one for each UTF-16 unit. In
    // the long case, 22 + 120 + 1 + 57 characters make up the 200 that are kept before the hash.
    const Case cases[] = {
        {"/tmp/tmp.NOw7boCl3D/work/jo.doe/my_app.v2 x/caf\u00e9", "-tmp-tmp-NOw7boCl3D-work-jo-doe-my-app-v2-x-caf-"},
        {"/tmp/tmp.C0FnvWLtwN/e/a\U0001F600b", "-tmp-tmp-C0FnvWLtwN-e-a--b"},  // two UTF-16 units, two "-"
        {"/", "-"},
        {"/Users/ann/app", "-Users-ann-app"},
        // Longer than 200: cut there, and a hash of the whole path added.
        {"/tmp/tmp.C0FnvWLtwN/l/" + d120 + "/" + d120,
         "-tmp-tmp-C0FnvWLtwN-l-" + d120 + "-" + std::string(57, 'd') + "-5tnij4"},
        {pad200, "-tmp-k-4SQy-t-" + std::string(186, 'x')},  // exactly 200: as it is
        {pad200 + "x", "-tmp-k-4SQy-t-" + std::string(186, 'x') + "-e1fu2n"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::project_folder_name(c.directory), c.name) << c.directory;

    // The two naming schemes agree for this path, so it is listed once. Below, the dots and the
    // underscore make them differ, and the agent's current form comes first.
    EXPECT_EQ(core::project_folder_names("/a/b"), std::vector<std::string>{"-a-b"});
    EXPECT_EQ(core::project_folder_names("/home/jo.doe/my_app"),
              (std::vector<std::string>{"-home-jo-doe-my-app", "-home-jo.doe-my_app"}));
}

// A directory whose journals are in the folder the agent writes and in the older name: both are
// read, and a folder of both names only once.
TEST(CostTracker, JournalsUnderBothNamesCountOnce) {
    testing_support::TempHome home;
    // A million input tokens at 3 per million, so the cost in the checks below equals 3 times the
    // number of journals read.
    const std::string million = assistant("claude-sonnet-4", 1'000'000, 0, 0, 0, "2025-01-01T10:00:00Z") + "\n";
    write_file(projects(home) / "-home-jo-doe-my-app-v2-caf-" / "new.jsonl", million);
    write_file(projects(home) / "-home-jo.doe-my_app.v2-caf\u00e9" / "old.jsonl", million);
    write_file(projects(home) / "-home-jo" / "plain.jsonl", million);

    // One journal lies under each naming form of this directory, so both must be found: 3 + 3 = 6.
    const auto both = CostTracker::for_project_detailed("/home/jo.doe/my_app.v2/caf\u00e9");
    EXPECT_EQ(both.sessions.size(), 2u);
    EXPECT_DOUBLE_EQ(both.alltime_cost_usd, 6);
    // Both forms give the same folder here. Reading it twice would show up as two sessions and a
    // cost of 6.
    const auto same = CostTracker::for_project_detailed("/home/jo");
    EXPECT_EQ(same.sessions.size(), 1u);
    EXPECT_DOUBLE_EQ(same.alltime_cost_usd, 3);
}

TEST(CostTracker, PricesPerModel) {
    // Each row has tokens of one kind only, so the expected cost isolates a single rate. For
    // example, 2,000,000 cache reads at the "opus" rate of 1.5 per million cost 3.
    struct Case {
        std::string_view model;
        std::uint64_t in, out, cache_read, cache_write;
        double expected;
    };
    const Case cases[] = {
        {"claude-opus-4", 1'000'000, 0, 0, 0, 15},
        {"claude-sonnet-4", 1'000'000, 0, 0, 0, 3},
        {"claude-3-opus", 0, 1'000'000, 0, 0, 75},
        {"Claude-OPUS", 0, 1'000'000, 0, 0, 15},  // the match is case-sensitive
        {"", 0, 0, 0, 1'000'000, 3.75},
        {"opus", 0, 0, 2'000'000, 0, 3},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(core::cost_usd(c.model, c.in, c.out, c.cache_read, c.cache_write), c.expected) << c.model;
}

TEST(CostTracker, LineRules) {
    // A line can be read in two ways: the nested form with `message.usage`, or the flat form with
    // counts at the top level. A defect in the nested form, such as a negative count, leaves the
    // flat counts usable. The flat reading ignores the model inside `message` and needs more than
    // cache counts to yield a record.
    struct Case {
        std::string line;
        std::optional<CachedUsageEntry> expected;
    };
    // An unreadable time such as "soon" costs the record just its timestamp, while a time of the
    // wrong type, such as 5, costs the whole record. An escaped key counts as the key it spells,
    // and the array form is read by position.
    const Case cases[] = {
        {R"({"type":"assistant","message":{"model":"m"}})", std::nullopt},
        {R"({"type":"assistant","message":{"model":"m","usage":null}})", std::nullopt},
        {R"({"type":"assistant","message":{"model":"m","usage":{}}})", record("m", 0)},
        {R"({"type":"user","message":{"model":"m","usage":{"input_tokens":4}}})", std::nullopt},
        {R"({"type":"user","model":"x","outputTokens":10})", record("x", 0, 10)},
        {R"({"type":"assistant","message":{"model":"m"},"inputTokens":3})", record("", 3)},
        {R"({"cacheReadInputTokens":500,"cacheCreationInputTokens":5})", std::nullopt},
        // a repeated key spoils the reading it belongs to, not the other one
        {R"({"type":"assistant","type":"assistant","message":{"usage":{"input_tokens":1}},"inputTokens":2})",
         record("", 2)},
        {R"({"type":"assistant","message":{"usage":{"input_tokens":-1}},"inputTokens":2})", record("", 2)},
        {R"({"type":"assistant","message":{"usage":{"input_tokens":1.0}}})", std::nullopt},
        {R"({"type":"assistant","message":{"model":null,"usage":{"input_tokens":1}}})", std::nullopt},
        {R"({"type":"assistant","message":{"model":"m","us\u0061ge":{"input_tokens":6}}})", record("m", 6)},
        {R"(["assistant",null,{"model":"m","usage":{"output_tokens":2}}])", record("m", 0, 2)},
        {"\xC2\xA0" R"({"inputTokens":1,"timestamp":"2025-01-01T01:00:00+01:00"})" "\xE3\x80\x80",
         record("", 1, 0, at("2025-01-01T00:00:00Z"))},
        {R"({"inputTokens":1,"timestamp":"soon"})", record("", 1)},
        {R"({"inputTokens":1,"timestamp":5})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = core::parse_jsonl_content_detailed(c.line);
        // Turns the optional into a list of no or one element, the shape that the parsers return.
        std::vector<CachedUsageEntry> expected;
        if (c.expected) expected.push_back(*c.expected);
        EXPECT_EQ(got, expected) << c.line;
        // The detailed parser and the plain one must agree on every row, so a change to the rules
        // has to be made in both.
        EXPECT_EQ(core::parse_jsonl_content_plain(c.line), expected) << c.line;
    }
}
