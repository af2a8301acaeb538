// The panels' texts that need no window: the token panel's amounts, counts, reset times and cost
// tooltip; the queue rows' titles, models and times; the plans' log tail; the scrollback setting.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "kessa/app/panels/agent_queue_panel.hpp"
#include "kessa/app/panels/panel_kit.hpp"
#include "kessa/app/panels/plans_panel.hpp"
#include "kessa/app/panels/settings_panel.hpp"
#include "kessa/app/panels/token_panel.hpp"
#include "iso_time.hpp"
#include "kessa/base/time.hpp"

namespace {

using kessa::app::controller::QueueEntryInfoDTO;
using kessa::app::panels::AgentQueuePanel;
using kessa::app::panels::PlansPanel;
using kessa::app::panels::SettingsPanel;
using kessa::app::panels::TokenPanel;
using namespace std::chrono_literals;

TEST(TokenPanelRules, TextRules) {
    struct Money {
        double cost;
        const char* text;
    };
    // A cost above zero but under one cent gets the "<" form, while exact zero and exactly one
    // cent are written out. Larger amounts are rounded, so 12.346 becomes $12.35.
    for (const Money& c : std::vector<Money>{{0.004, "<$0.01"}, {0, "$0.00"}, {12.346, "$12.35"}, {0.01, "$0.01"}})
        EXPECT_EQ(TokenPanel::moneyText(c.cost), c.text) << c.cost;

    struct Count {
        std::uint64_t count;
        const char* text;
    };
    // The unit is picked from the raw count before rounding: 999,999 is still below a million, and
    // 999.999 thousands round to "1000.0K".
    for (const Count& c : std::vector<Count>{{999, "999"}, {1'500, "1.5K"}, {999'999, "1000.0K"}, {2'000'000, "2.0M"}})
        EXPECT_EQ(TokenPanel::formatTokenCount(c.count), c.text) << c.count;

    // The same time is used to build the reset texts and to read them, so a slow run can't shift
    // the results.
    const auto wallNow = kessa::base::now_utc();
    struct Countdown {
        std::optional<std::string> resetsAt;
        const char* text;
    };
    // Minutes are rounded down. isoIn drops the fraction of the current second, which leaves
    // between 59:58 and 59:59 in the second case, still 59m. Text that is no time and an absent
    // time both give an empty string.
    const std::vector<Countdown> countdowns{
        {isoIn(-1s, wallNow), " — resetting"},
        {isoIn(59min + 59s, wallNow), " — resets in 59m"},
        {isoIn(2h + 5min + 30s, wallNow), " — resets in 2h 5m"},
        {"next tuesday", ""},
        {std::nullopt, ""},
    };
    for (const Countdown& c : countdowns)
        EXPECT_EQ(TokenPanel::formatResetCountdown(c.resetsAt, wallNow), c.text) << c.resetsAt.value_or("absent");

    EXPECT_EQ(TokenPanel::costTooltip({}), "No token usage recorded");
    // 1,500 tokens at $3.00 per million cost $0.0045, shown as <$0.01, and 2 million at $3.75 cost
    // $7.50. The two counts that are zero get no line.
    EXPECT_EQ(TokenPanel::costTooltip({1'500, 0, 0, 2'000'000}),
              "Estimated cost breakdown (Sonnet rates):\n"
              "  Input: 1.5K tokens × $3.00/M = <$0.01\n"
              "  Cache write: 2.0M tokens × $3.75/M = $7.50\n\n"
              "Costs are estimates based on public API pricing.\nActual costs may vary based on your plan.\n"
              "Opus usage is priced at higher rates when detected.");
}

TEST(AgentQueuePanelRules, TitlesModelsAndTimesAreShortenedAsRowsShowThem) {
    const std::string sixty(60, 'a'), sixtyOne = std::string(60, 'b') + "c";
    // Up to 60 characters stay; longer titles keep 57 plus three dots, which makes 60 again.
    // Characters are counted, not bytes: the last title has 61 characters in 63 bytes and keeps
    // both é and 55 x.
    const std::vector<std::pair<std::string, std::string>> titles{
        {sixty, sixty},
        {sixtyOne, std::string(57, 'b') + "..."},
        {"\n\n   first line  \nsecond", "first line  "},  // cut after trimming, as stored
        {std::string(61, 'x').replace(0, 2, "\u00e9\u00e9"), "\u00e9\u00e9" + std::string(55, 'x') + "..."},
    };
    for (const auto& [content, title] : titles) EXPECT_EQ(kessa::app::panels::PanelKit::rowTitle(content), title);
    // The "claude-" prefix goes, and so does an ending of a hyphen and eight digits. 2025051 has
    // seven digits and therefore stays.
    const std::vector<std::pair<std::string, std::string>> models{
        {"claude-opus-4-20250514", "opus-4"}, {"opus", "opus"}, {"claude-x", "x"}, {"sonnet-20250514", "sonnet"},
        {"claude-sonnet-2025051", "sonnet-2025051"}};
    for (const auto& [model, shortName] : models) EXPECT_EQ(AgentQueuePanel::shortModelName(model), shortName);
    // The stored text is not parsed: its last eight characters are shown, or all of it when it is
    // shorter.
    const std::vector<std::pair<std::string, std::string>> times{
        {"yesterday at noon", " at noon"}, {"1:02:03", "1:02:03"}, {"", ""}};
    for (const auto& [stored, shown] : times) EXPECT_EQ(AgentQueuePanel::formatTime(stored), shown);
    QueueEntryInfoDTO entry;
    entry.priority = -2;
    entry.createdAt = "not a date at all";
    EXPECT_EQ(AgentQueuePanel::metaLine(entry), "P-2 \u00b7 e at all") << "two parts without a model";
}

TEST(PlansPanelRules, LongLogsShowTheirEndAfterALineSayingSo) {
    EXPECT_EQ(PlansPanel::logTail("short", 10), "short");
    // The 3 MiB of a's put the cut well before the é. The notice takes 50 bytes, which fits the 60
    // allowed on top of 2 MiB below.
    const std::string tail = PlansPanel::logTail(std::string(3 * 1024 * 1024, 'a') + "\u00e9end", 2 * 1024 * 1024);
    EXPECT_TRUE(tail.starts_with("(earlier output left out: showing the last 2 MiB)\n"));
    EXPECT_TRUE(tail.ends_with("\u00e9end"));
    EXPECT_LE(tail.size(), 2u * 1024 * 1024 + 60);
    EXPECT_TRUE(g_utf8_validate(tail.data(), static_cast<gssize>(tail.size()), nullptr));
}

TEST(SettingsPanelRules, ScrollbackTexts) {
    // From 1,000 on the count is divided and the rest dropped, not rounded, so 2500 gives 2K.
    const std::vector<std::pair<long long, std::string>> cases{
        {0, "0"}, {500, "500"}, {999, "999"}, {1000, "1K"}, {2500, "2K"}, {10000, "10K"}, {100000, "100K"}};
    for (const auto& [lines, text] : cases) EXPECT_EQ(SettingsPanel::formatScrollback(lines), text) << lines;
}

}  // namespace
