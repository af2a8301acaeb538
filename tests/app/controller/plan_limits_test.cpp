// The plan-limits store on its own: the record the views show.
#include <optional>

#include <gtest/gtest.h>

#include "kessa/app/controller/plan_limits.hpp"

namespace {

using namespace kessa::app::controller;

// Runs a table of cached record, consent answer and age through a new PlanLimits per case, on a
// clock the test moves by hand. What fresh() returns follows the cache and its age, whatever the
// consent; what record() returns follows the cache and the consent, whatever the age. So a refused
// record is still fresh but shows as unknown, and a stale one still shows once consented.
TEST(PlanLimitsStore, TheViewsSeeTheCachedRecordOnlyWithConsent) {
    TokenLimitsDTO max = unknownPlanLimits();
    max.planName = "Max (20x)";
    max.fiveHourUtilization = 40;
    auto clock = kessa::base::now_utc();
    const struct {
        const char* name;
        std::optional<TokenLimitsDTO> cached;
        std::optional<bool> consent;  // none: never asked
        bool stale;
        TokenLimitsDTO shown;
    } cases[] = {
        {"nothing, never asked", std::nullopt, std::nullopt, false, unknownPlanLimits()},
        {"a record, never asked", max, std::nullopt, false, unknownPlanLimits()},
        {"a record, refused", max, false, false, unknownPlanLimits()},
        {"a record, consented", max, true, false, max},
        {"a stale record, consented", max, true, true, max},
        {"nothing, consented", std::nullopt, true, false, unknownPlanLimits()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto at = clock;
        PlanLimits limits([&at] { return at; }, c.cached);
        // The question is opened before it is answered; a case with no answer leaves both calls
        // out.
        if (c.consent) {
            EXPECT_TRUE(limits.awaitConsent([](bool) {}));
            limits.answerConsent(*c.consent);
        }
        // The store reads `at` by reference, so moving it ages the record; exactly one lifetime
        // already counts as stale.
        if (c.stale) at += PlanLimits::kCacheLifetime;
        EXPECT_EQ(limits.fresh().has_value(), c.cached && !c.stale);
        EXPECT_EQ(limits.record(), c.shown);
    }
    EXPECT_EQ(unknownPlanLimits().planName, "Unknown");
    EXPECT_TRUE(unknownPlanLimits().hasCaps);
    EXPECT_EQ(unknownPlanLimits().displayMode, "dollar");
}

}  // namespace
