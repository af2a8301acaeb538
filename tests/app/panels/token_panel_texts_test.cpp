// The token panel's texts that need no window: amounts, token counts, the time until a limit
// resets, and the cost tooltip.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kessa/app/panels/token_panel.hpp"
#include "kessa/base/time.hpp"

namespace {

using kessa::app::panels::TokenPanel;
using namespace std::chrono_literals;

// The cast drops the fraction of `now`, so the stamp can fall up to a second short of `now +
// ahead`; expected texts must tolerate that.
std::string isoIn(std::chrono::seconds ahead, kessa::base::Timestamp now) {
    return kessa::base::format_rfc3339(std::chrono::time_point_cast<std::chrono::seconds>(now) + ahead);
}

TEST(TokenPanelTexts, Rules) {
    struct Money {
        double cost;
        const char* text;
    };
    // Zero and a positive amount under a cent read differently, and exactly one cent is already
    // printed as an amount.
    for (const Money& c : std::vector<Money>{{0.004, "<$0.01"}, {0, "$0.00"}, {12.346, "$12.35"}, {0.01, "$0.01"}})
        EXPECT_EQ(TokenPanel::moneyText(c.cost), c.text) << c.cost;

    struct Count {
        std::uint64_t count;
        const char* text;
    };
    // The unit is picked before rounding: 999'999 / 1'000 = 999.999 stays in K and rounds to
    // 1000.0K.
    for (const Count& c : std::vector<Count>{{999, "999"}, {1'500, "1.5K"}, {999'999, "1000.0K"}, {2'000'000, "2.0M"}})
        EXPECT_EQ(TokenPanel::formatTokenCount(c.count), c.text) << c.count;

    // One instant both builds the stamps and is passed to the formatter, so time spent running
    // cannot shift the minutes.
    const auto wallNow = kessa::base::now_utc();
    struct Countdown {
        std::optional<std::string> resetsAt;
        const char* text;
    };
    // Leftover seconds are dropped, not rounded: 59min 59s gives 59m. Unparsable or absent times
    // give no text.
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
    // Zero counts get no line. 1'500 × $3.00 / 1M = $0.0045, hence <$0.01.
    EXPECT_EQ(TokenPanel::costTooltip({1'500, 0, 0, 2'000'000}),
              "Estimated cost breakdown (Sonnet rates):\n"
              "  Input: 1.5K tokens × $3.00/M = <$0.01\n"
              "  Cache write: 2.0M tokens × $3.75/M = $7.50\n\n"
              "Costs are estimates based on public API pricing.\nActual costs may vary based on your plan.\n"
              "Opus usage is priced at higher rates when detected.");
}

}  // namespace
