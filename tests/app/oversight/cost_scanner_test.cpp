/*
 * Writes agent journals under a temporary home and checks the token counts, costs and session
 * figures that CostScanner derives from them. Some tests compare with sums worked out by hand,
 * others with plain_reading, a slow second implementation that keeps nothing between calls. The
 * scanner does keep sums between calls, so several tests change a journal step by step and scan
 * after each change. A home made afresh for each test, and for each case of the line rules, keeps
 * their journals apart.
 */
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kessa/app/oversight/cost_scanner.hpp"
#include "kessa/base/json.hpp"
#include "kessa/core/agent_journals.hpp"
#include "kessa/core/pricing.hpp"
#include "temp_home.hpp"

using namespace kessa;
using app::oversight::CostScanner;
using app::oversight::ProjectCostDTO;
using app::oversight::zeroProjectCost;
namespace fs = std::filesystem;
using testing_support::write_file;

namespace {

// The ceiling at which token counts stop instead of wrapping round to small numbers.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// `name` is the folder name as it stands on disk, such as "-w" for the directory /w. The tests
// spell it out themselves, so a mistake in the scanner's own naming would show.
fs::path folder_of(const testing_support::TempHome& home, std::string name) {
    return home.path() / ".claude" / "projects" / name;
}

// Builds an entry in the journal form, with the counts nested in message.usage. The text has no
// line feed at its end: callers add one, or leave it off to make an unfinished last line. Model
// and timestamp go in unescaped, so they must not contain quotes or backslashes.
std::string assistant(std::string_view model, std::uint64_t in, std::uint64_t out, std::uint64_t cache_read,
                      std::uint64_t cache_write, std::string_view timestamp = "2025-03-01T12:00:00Z") {
    return fmt::format(
        R"({{"type":"assistant","timestamp":"{}","message":{{"model":"{}","usage":{{"input_tokens":{},"output_tokens":{},"cache_read_input_tokens":{},"cache_creation_input_tokens":{}}}}}}})",
        timestamp, model, in, out, cache_read, cache_write);
}

// The stream is a temporary that closes at the end of the statement, so a scan made right after
// sees the whole text.
void append(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::app | std::ios::binary) << text; }

// Sets both access and modification time from nanoseconds since the Unix epoch, which must not be
// negative. For example, 1,500,000,000 becomes 1 second and 500,000,000 nanoseconds. Call it after
// writing, because a write moves the time again.
void set_mtime(const fs::path& path, std::int64_t ns) {
    timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The text must be a valid RFC 3339 time, since the result is taken without a check.
base::Timestamp at(std::string_view text) { return *base::parse_rfc3339(text); }

// The four all-time counts.
std::array<std::uint64_t, 4> alltime(const ProjectCostDTO& t) {
    return {t.alltimeInputTokens, t.alltimeOutputTokens, t.alltimeCacheReadTokens, t.alltimeCacheWriteTokens};
}

// The plain reading: every journal of the folder read whole, split at line feeds, every line
// parsed in full by the general JSON reader, the rules applied one by one.
ProjectCostDTO plain_reading(const fs::path& dir, std::optional<base::Timestamp> since) {
    using Json = base::json::Json;
    ProjectCostDTO t = zeroProjectCost();
    std::error_code ec;
    if (!fs::exists(dir, ec)) return t;
    // Compares before adding, because the sum itself could wrap. With sum at kMax - 1 and v at 3,
    // sum is above kMax - 3, so the result is kMax.
    auto add = [](std::uint64_t& sum, std::uint64_t v) { sum = sum > kMax - v ? kMax : sum + v; };
    // Turns a JSON value into a count: missing or non-numeric gives 0, a fraction is cut down (2.9
    // gives 2), and a number too large gives kMax.
    auto count = [](const Json& o, const char* key) -> std::uint64_t {
        auto it = o.find(key);
        if (it == o.end() || !it->is_number()) return 0;
        // Must come before the next test, because the JSON library counts unsigned numbers as
        // integers too. The other way round, every ordinary count would be taken for a negative
        // one.
        if (it->is_number_unsigned()) return it->get<std::uint64_t>();
        if (it->is_number_integer()) return 0;  // negative
        const double d = it->get<double>();
        // The large constant is 2 to the power 64, the first double that no longer fits.
        // Converting it or anything above it to the integer type would be undefined, so it is
        // caught first.
        return d < 1 ? 0 : d >= 18446744073709551616.0 ? kMax : static_cast<std::uint64_t>(d);
    };
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".jsonl")) continue;
        // Counted before the content is looked at, so a journal without one usable entry is still
        // a session.
        ++t.sessionCount;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), {});
        struct stat st{};
        ::stat(entry.path().c_str(), &st);
        const std::int64_t mtime = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
        std::size_t pos = 0;
        while (pos < content.size()) {
            std::size_t nl = content.find('\n', pos);
            // A last line without a line feed runs to the end of the file and is judged like the
            // others.
            if (nl == std::string::npos) nl = content.size();
            const std::string line = content.substr(pos, nl - pos);
            pos = nl + 1;
            if (line.empty() || line.size() > core::kMaxJournalLineBytes) continue;
            // With exceptions turned off, bad JSON gives a discarded value, which is not an
            // object, so the next test drops broken lines as well as arrays and plain values.
            const Json j = Json::parse(line, nullptr, false);
            if (!j.is_object()) continue;
            std::string model;
            std::array<std::uint64_t, 4> c{};
            bool found = false;
            auto msg = j.find("message");
            if (j.value("type", Json()) == "assistant" && msg != j.end() && msg->is_object() &&
                msg->contains("model") && (*msg)["model"].is_string() && msg->contains("usage") &&
                (*msg)["usage"].is_object()) {
                const Json& u = (*msg)["usage"];
                c = {count(u, "input_tokens"), count(u, "output_tokens"), count(u, "cache_read_input_tokens"),
                     count(u, "cache_creation_input_tokens")};
                model = (*msg)["model"];
                // Four zero counts do not count as found, so such an entry still gets a try at the
                // flat form below.
                found = c != std::array<std::uint64_t, 4>{};
            }
            // The flat form has model and counts at the top level under other key names, and does
            // not ask for a type. A user entry can therefore count here, though not in the journal
            // form.
            if (!found && j.contains("model") && j["model"].is_string()) {
                c = {count(j, "inputTokens"), count(j, "outputTokens"), count(j, "cacheReadInputTokens"),
                     count(j, "cacheCreationInputTokens")};
                model = j["model"];
                found = c != std::array<std::uint64_t, 4>{};
            }
            if (!found) continue;
            // Prices are looked up by the lower-case name, so "Claude-OPUS" costs the same as
            // "claude-opus". The cast keeps bytes above 127 from reaching tolower as negative
            // numbers.
            for (char& ch : model) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            const double cost = core::cost_usd(model, c[0], c[1], c[2], c[3]);
            add(t.alltimeInputTokens, c[0]);
            add(t.alltimeOutputTokens, c[1]);
            add(t.alltimeCacheReadTokens, c[2]);
            add(t.alltimeCacheWriteTokens, c[3]);
            t.alltimeCostUsd += cost;
            // The file's modification time stands in when the entry has no timestamp, or one that
            // cannot be parsed.
            std::int64_t time = mtime;
            if (auto ts = j.find("timestamp"); ts != j.end() && ts->is_string())
                if (auto parsed = base::parse_rfc3339(ts->get<std::string>())) time = parsed->time_since_epoch().count();
            // The all-time sums are already made by now, so this leaves the entry out of the
            // session figures only. An entry at exactly the start time is kept, and without a
            // start time nothing is left out.
            if (since && time < since->time_since_epoch().count()) continue;
            add(t.sessionInputTokens, c[0]);
            add(t.sessionOutputTokens, c[1]);
            add(t.sessionCacheReadTokens, c[2]);
            add(t.sessionCacheWriteTokens, c[3]);
            t.sessionCostUsd += cost;
        }
    }
    return t;
}

}  // namespace

// Each line alone in a journal, and the all-time counts and cost it gives.
TEST(CostScanner, LineRules) {
    struct Case {
        const char* what;
        std::string line;
        std::array<std::uint64_t, 4> counts;
        double cost;
    };
    // Costs are in dollars and follow from prices per million tokens. In the first case 10 input
    // at 3, 20 output at 15, 30 cache read at 0.3 and 40 cache write at 3.75 make 30 + 300 + 9 +
    // 150 = 489 millionths, or 0.000489. The model "m" is priced the same way, so one input token
    // costs 3e-6.
    const std::vector<Case> cases = {
        {"journal form", assistant("claude-sonnet-4", 10, 20, 30, 40), {10, 20, 30, 40}, 0.000489},
        {"an opus model in any case", assistant("Claude-OPUS", 1'000'000, 0, 0, 0), {1'000'000, 0, 0, 0}, 15.0},
        {"another model's output", assistant("claude-sonnet-4", 0, 1000, 0, 0), {0, 1000, 0, 0}, 0.015},
        {"all four counts 0", assistant("claude-opus-4", 0, 0, 0, 0), {}, 0},
        {"a journal entry without a model text", R"({"type":"assistant","message":{"model":7,"usage":{"input_tokens":5}}})", {}, 0},
        {"usage not an object", R"({"type":"assistant","message":{"model":"m","usage":[1]}})", {}, 0},
        {"not an assistant: the flat form only",
         R"({"type":"user","model":"m","cacheReadInputTokens":1000000,"message":{"model":"m","usage":{"input_tokens":5}}})",
         {0, 0, 1'000'000, 0}, 0.3},
        {"flat form without a model", R"({"inputTokens":5})", {}, 0},
        {"a non-numeric count is 0", R"({"model":"m","inputTokens":"5","outputTokens":true,"cacheReadInputTokens":2})", {0, 0, 2, 0}, 6e-7},
        {"negative, fraction, past 64 bits",
         R"({"model":"m","inputTokens":-5,"outputTokens":2.9,"cacheReadInputTokens":1e30,"cacheCreationInputTokens":123456789012345678901234567})",
         {0, 2, kMax, kMax}, 2 * 15e-6 + static_cast<double>(kMax) * 0.3 / 1e6 + static_cast<double>(kMax) * 3.75 / 1e6},
        {"a repeated key: the last counts", R"({"model":"m","inputTokens":9,"inputTokens":1})", {1, 0, 0, 0}, 3e-6},
        {"a key written with escapes", R"({"type":"assistant","message":{"model":"m","\u0075sage":{"input_tokens":1}}})", {1, 0, 0, 0}, 3e-6},
        {"CR LF", assistant("m", 1, 0, 0, 0) + "\r", {1, 0, 0, 0}, 3e-6},
        {"cut short", R"({"type":"assistant","message":{"model":"m","usage":{"input_tokens":5)", {}, 0},
        {"not UTF-8", R"({"model":"m )" "\xff" R"(","inputTokens":5})", {}, 0},
        {"not an object", R"([{"model":"m","inputTokens":5}])", {}, 0},
    };
    for (const auto& c : cases) {
        // A new home for each case, so that its journal is the only one in the folder.
        testing_support::TempHome home;
        write_file(folder_of(home, "-w") / "s.jsonl", c.line + "\n");
        const auto t = CostScanner::projectCost("/w", std::nullopt);
        EXPECT_EQ(alltime(t), c.counts) << c.what;
        EXPECT_DOUBLE_EQ(t.alltimeCostUsd, c.cost) << c.what;
        // Also holds the reference reader to the hand-written figures above, which the later tests
        // rely on.
        EXPECT_EQ(t, plain_reading(folder_of(home, "-w"), std::nullopt)) << c.what;
    }
}

TEST(CostScanner, ABadLineLosesOnlyItself) {
    testing_support::TempHome home;
    // Between the good entries stand an object cut in two by a line feed, bytes that are not UTF-8
    // and an empty line. The last entry has no line feed. The sum 1 + 2 + 4 = 7 shows that none of
    // the good ones is lost.
    write_file(folder_of(home, "-w") / "s.jsonl",
               assistant("m", 1, 0, 0, 0) + "\n" + R"({"model":"m","inputTokens":)" "\n" + "\xff\xfe\n" +
                   assistant("m", 2, 0, 0, 0) + "\n\n" + assistant("m", 4, 0, 0, 0));
    EXPECT_EQ(CostScanner::projectCost("/w", std::nullopt).alltimeInputTokens, 7u);
}

TEST(CostScanner, CountsSaturate) {
    testing_support::TempHome home;
    const std::string big = R"({"model":"m","inputTokens":18446744073709551615})";
    // One of these lines already reaches the ceiling, so the second line tests the sum within a
    // journal and the other file tests the sum across journals.
    write_file(folder_of(home, "-w") / "a.jsonl", big + "\n" + big + "\n");
    write_file(folder_of(home, "-w") / "b.jsonl", big + "\n");
    const auto t = CostScanner::projectCost("/w", std::nullopt);
    EXPECT_EQ(t.alltimeInputTokens, kMax);
    // Adding the record to a copy of itself tests the third place where sums are made. The session
    // counts are full too, because no start time was given, while the number of sessions adds up
    // normally: 2 + 2 = 4.
    ProjectCostDTO sum = t;
    app::oversight::addProjectCost(sum, t);
    EXPECT_EQ(sum.sessionInputTokens, kMax);
    EXPECT_EQ(sum.sessionCount, 4u);
}

TEST(CostScanner, FoldersAndFiles) {
    testing_support::TempHome home;
    // No journal folder: the zero record.
    EXPECT_EQ(CostScanner::projectCost("/home/ana/none", std::nullopt), zeroProjectCost());
    // Two directories, one folder; only names ending in ".jsonl" count, usable or not.
    const auto dir = folder_of(home, "-home-ana-my-app");
    write_file(dir / "a.jsonl", assistant("m", 1, 0, 0, 0) + "\n");
    write_file(dir / "empty.jsonl", "{\"type\":\"user\"}\n");
    write_file(dir / "upper.JSONL", assistant("m", 100, 0, 0, 0) + "\n");
    write_file(dir / "notes.txt", assistant("m", 100, 0, 0, 0) + "\n");
    // Both "/" and "-" end up as "-", so the two directories share a folder and cannot be told
    // apart. Its two sessions are a.jsonl and empty.jsonl; the 100-token files would show in the
    // sum if the name test were looser.
    for (auto cwd : {"/home/ana/my-app", "/home/ana/my/app"}) {
        const auto t = CostScanner::projectCost(cwd, std::nullopt);
        EXPECT_EQ(t.alltimeInputTokens, 1u) << cwd;
        EXPECT_EQ(t.sessionCount, 2u) << cwd;
    }
    EXPECT_EQ(CostScanner::projectDirs("/home/ana/my/app"), std::vector<fs::path>{dir});
    // Ancestors do not count.
    EXPECT_EQ(CostScanner::projectCost("/home/ana/my-app/sub", std::nullopt), zeroProjectCost());
}

// claude names the folder of /home/jo.doe/my_app v2/caf\u00e9 with every character that is not
// an ASCII letter or digit as "-"; older journals may sit under the name with only "/" replaced.
TEST(CostScanner, TheFolderTheAgentWritesAndTheOlderName) {
    testing_support::TempHome home;
    // The accented letter is two bytes in UTF-8 but becomes a single "-", so the replacing goes by
    // character and not by byte.
    const std::string cwd = "/home/jo.doe/my_app v2/caf\u00e9";
    const auto agents = folder_of(home, "-home-jo-doe-my-app-v2-caf-");
    const auto older = folder_of(home, "-home-jo.doe-my_app v2-caf\u00e9");
    write_file(agents / "a.jsonl", assistant("claude-sonnet-4", 1'000'000, 0, 0, 0) + "\n");
    // Only the agent's folder exists so far: a million input tokens at 3 dollars a million.
    EXPECT_DOUBLE_EQ(CostScanner::projectCost(cwd, std::nullopt).alltimeCostUsd, 3);
    write_file(older / "b.jsonl", assistant("claude-sonnet-4", 2, 0, 0, 0) + "\n");
    const auto both = CostScanner::projectCost(cwd, std::nullopt);
    EXPECT_EQ(both.alltimeInputTokens, 1'000'002u);
    EXPECT_EQ(both.sessionCount, 2u);
    // The agent's present name comes first and the older one second, and the comparison depends on
    // that order.
    EXPECT_EQ(CostScanner::projectDirs(cwd), (std::vector<fs::path>{agents, older}));
    // One name for both: the folder is read once.
    EXPECT_EQ(CostScanner::projectCost("/home/jo", std::nullopt), zeroProjectCost());
    write_file(folder_of(home, "-home-jo") / "c.jsonl", assistant("m", 5, 0, 0, 0) + "\n");
    EXPECT_EQ(CostScanner::projectCost("/home/jo", std::nullopt).alltimeInputTokens, 5u);
}

TEST(CostScanner, SessionWindow) {
    testing_support::TempHome home;
    const auto dir = folder_of(home, "-w");
    const auto launch = at("2025-03-01T12:00:00Z");
    // The amounts in this test are powers of two, so a sum tells which entries went into it. Here
    // 1 lies exactly on the launch and counts, 2 is a millisecond too early, and 4 is later.
    write_file(dir / "timed.jsonl", assistant("m", 1, 0, 0, 0, "2025-03-01T12:00:00Z") + "\n" +
                                        assistant("m", 2, 0, 0, 0, "2025-03-01T11:59:59.999Z") + "\n" +
                                        assistant("m", 4, 0, 0, 0, "2025-03-01T12:00:00.250Z") + "\n");
    // Without a time of its own an entry takes its file's: one file after the launch, one before.
    write_file(dir / "new.jsonl", R"({"model":"m","inputTokens":8,"timestamp":"yesterday"})" "\n");
    write_file(dir / "old.jsonl", R"({"model":"m","inputTokens":16})" "\n");
    // Set after the files are written, since writing would move the times. The entry of 8 falls
    // inside the session by a second, and the entry of 16 outside it by one nanosecond.
    set_mtime(dir / "new.jsonl", launch.time_since_epoch().count() + 1'000'000'000);
    set_mtime(dir / "old.jsonl", launch.time_since_epoch().count() - 1);
    const auto t = CostScanner::projectCost("/w", launch);
    EXPECT_EQ(t.sessionInputTokens, 1u + 4 + 8);
    EXPECT_EQ(t.alltimeInputTokens, 31u);
    EXPECT_EQ(t, plain_reading(dir, launch));
    // Without a start time the session takes in everything: 1 + 2 + 4 + 8 + 16 = 31.
    EXPECT_EQ(CostScanner::projectCost("/w", std::nullopt).sessionInputTokens, 31u);
}

// Growth, an unfinished last line, truncation, replacement, a rewrite of the same size, deletion.
TEST(CostScanner, FollowsJournalsAsTheyChange) {
    testing_support::TempHome home;
    const auto dir = folder_of(home, "-w");
    const auto path = dir / "s.jsonl";
    // Returns the all-time input count. The journals use powers of two, so a line missed or
    // counted twice changes the result in a way that can be recognised.
    auto scan = [] { return CostScanner::projectCost("/w", std::nullopt).alltimeInputTokens; };

    write_file(path, assistant("m", 1, 0, 0, 0) + "\n");
    EXPECT_EQ(scan(), 1u);
    append(path, assistant("m", 2, 0, 0, 0) + "\n");
    EXPECT_EQ(scan(), 3u);
    // A last line without its line feed counts while it is whole, and once, when finished.
    const std::string next = assistant("m", 4, 0, 0, 0);
    // Twenty characters of an entry are not valid JSON, so the count stays at 3. The scanner must
    // not treat this piece as dealt with, because the rest of the line follows.
    append(path, next.substr(0, 20));
    EXPECT_EQ(scan(), 3u);
    append(path, next.substr(20));
    EXPECT_EQ(scan(), 7u);
    // The entry was counted while it had no line feed. Finishing the line must not add its 4
    // again.
    append(path, "\n");
    EXPECT_EQ(scan(), 7u);
    append(path, assistant("m", 8, 0, 0, 0) + "\n");
    EXPECT_EQ(scan(), 15u);

    // Shrunk: read again from the start.
    write_file(path, assistant("m", 16, 0, 0, 0) + "\n");
    EXPECT_EQ(scan(), 16u);
    // Rewritten in place with the same size and a new time.
    {
        struct stat st{};
        ::stat(path.c_str(), &st);
        // Opened for reading and writing, the file is neither emptied nor replaced. The new entry
        // differs from the old one only in 32 for 16, so it covers the same bytes and the size
        // stays the same.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        const std::string same = assistant("m", 32, 0, 0, 0);
        f << same;
        f.close();
        // Five seconds past the old time, so the change is visible even where file times are
        // coarse. With the size unchanged, the time is what gives the rewrite away.
        set_mtime(path, std::int64_t{st.st_mtim.tv_sec + 5} * 1'000'000'000);
    }
    EXPECT_EQ(scan(), 32u);
    // Replaced by another file that starts the same and is longer.
    write_file(dir / "next.tmp", assistant("m", 32, 0, 0, 0) + "\n" + assistant("m", 64, 0, 0, 0) + "\n");
    // The new file is already in the folder, but its name does not end in ".jsonl", so it is not
    // yet a journal. These numbers serve as the base for both checks of the cache below.
    const auto before = CostScanner::cacheStats();
    fs::rename(dir / "next.tmp", path);
    EXPECT_EQ(scan(), 96u);
    // One more entry, although the path is the same: the replaced file's entry is still held
    // beside the new one. The deletion below takes both away, which leads from one above the base
    // to one below it.
    EXPECT_EQ(CostScanner::cacheStats().entries, before.entries + 1);
    // Deleted: gone from the totals and from the cache.
    fs::remove(path);
    EXPECT_EQ(scan(), 0u);
    EXPECT_EQ(CostScanner::cacheStats().entries, before.entries - 1);
}

// Random journal sets changed at random between scans: every scan equals a full plain reading.
TEST(CostScanner, EqualsAFullReadingWhateverHappens) {
    testing_support::TempHome home;
    const auto dir = folder_of(home, "-p");
    // A fixed seed, so the same build goes through the same changes on each run and a failing
    // round can be repeated.
    std::mt19937_64 rng(7);
    auto pick = [&](std::uint64_t n) { return static_cast<std::uint64_t>(rng() % n); };
    const char* models[] = {"claude-opus-4", "claude-sonnet-4", "Claude-Opus-4-1", "gpt"};
    // Half of the lines are journal entries. The rest are flat entries, runs of up to 299 "x" that
    // may be empty, and a user message that has the scanner's key words in its text but no counts.
    auto line = [&]() -> std::string {
        switch (pick(6)) {
            case 0: return R"({"type":"user","message":{"role":"user","content":"usage of inputTokens"}})";
            case 1: return fmt::format(R"({{"model":"{}","inputTokens":{},"outputTokens":{},"timestamp":"2025-03-0{}T00:00:00Z"}})",
                                       models[pick(4)], pick(5000), pick(3), 1 + pick(3));
            case 2: return std::string(pick(300), 'x');
            default:
                return assistant(models[pick(4)], pick(100000), pick(1000), pick(10), pick(10),
                                 fmt::format("2025-03-0{}T00:00:00Z", 1 + pick(3)));
        }
    };
    // The middle of the three dates in use: entries of 1 March fall outside the session, while
    // those of 2 March, exactly on the limit, and of 3 March fall inside.
    const auto since = at("2025-03-02T00:00:00Z");
    fs::create_directories(dir);
    for (int round = 0; round < 200; ++round) {
        // Just six names for 200 rounds, so the same journals are changed again and again and
        // their kept sums are put to use. Removing one that does not exist does nothing.
        const auto path = dir / fmt::format("s{}.jsonl", pick(6));
        switch (pick(8)) {
            case 0: fs::remove(path); break;
            case 1: write_file(path, line() + "\n"); break;                         // replaced or shrunk
            case 2: {  // a last line without its line feed, whole or cut
                const std::string l = line();
                // A later append joins on to this piece, so it may complete nothing and spoil the
                // entry that follows. Both readings must then agree on the joined line.
                append(path, pick(2) ? l : l.substr(0, pick(40)));
                break;
            }
            // Finishes an open last line, or adds a line that holds nothing but a carriage return.
            case 3: append(path, "\r\n"); break;
            default:
                for (auto n = pick(4); n-- > 0;) append(path, line() + "\n");
        }
        // Stops at the first difference, since the later rounds build on the same files.
        ASSERT_EQ(CostScanner::projectCost("/p", since), plain_reading(dir, since)) << "round " << round;
    }
}

// A grown journal's earlier sums are taken up again, but never across what decides the session
// window: another session start, or a new file time dating the entries that have none of their own.
TEST(CostScanner, KeptSumsFollowTheSessionStartAndTheFileTime) {
    testing_support::TempHome home;
    const auto dir = folder_of(home, "-w");
    const auto path = dir / "s.jsonl";
    const auto launch = at("2025-03-01T12:00:00Z");
    const std::int64_t launchNs = launch.time_since_epoch().count();
    // Each call scans the journal as it stands, so the order of the calls matters: it decides
    // which sums the scanner still holds from the call before.
    auto check = [&](std::optional<base::Timestamp> since, const char* what) {
        EXPECT_EQ(CostScanner::projectCost("/w", since), plain_reading(dir, since)) << what;
    };
    // The first entry has no time of its own and follows the file's. The second is dated after the
    // launch whatever happens to the file.
    write_file(path, R"({"model":"m","inputTokens":16})" "\n" + assistant("m", 1, 0, 0, 0, "2025-03-01T13:00:00Z") + "\n");
    set_mtime(path, launchNs - 1);
    check(launch, "the file older than the launch");
    append(path, assistant("m", 2, 0, 0, 0, "2025-03-01T14:00:00Z") + "\n");
    // This brings the untimed entry into the session: 16 + 1 + 2 = 19. Adding the new line to the
    // session sum kept from the last scan would give 3.
    set_mtime(path, launchNs + 1);
    check(launch, "grown, and now newer than the launch");
    EXPECT_EQ(CostScanner::projectCost("/w", launch).sessionInputTokens, 19u);
    check(std::nullopt, "no session start");
    // The file is unchanged but the start is not: of the session's 19 tokens only the 2 dated
    // 14:00 remain, as the file's time also lies before 13:30.
    check(at("2025-03-01T13:30:00Z"), "a later session start");
    // The file time is not set back here, so it is the time of this write, and the untimed entry
    // is inside the session again: 16 + 2 + 4 = 22.
    append(path, assistant("m", 4, 0, 0, 0, "2025-03-01T15:00:00Z") + "\n");
    check(at("2025-03-01T13:30:00Z"), "grown again");
}
