// The monthly price the status bar reckons a plan's share with: the plans' fixed prices and the
// enterprise cost from the settings. No window: the price is read from a bridge.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_without_facade.hpp"
#include "kessa/app/shell/status_bar_view.hpp"
#include "temp_home.hpp"

namespace {

using kessa::app::shell::StatusBarView;

TEST(StatusBarPrices, Monthly) {
    testing_support::TempHome home;
    const auto bridge = testing_support::bridgeWithoutFacade();
    struct Case {
        std::string plan;
        std::optional<std::string> enterpriseCost;
        std::optional<double> price;
    };
    const std::vector<Case> cases = {
        {"Pro", std::nullopt, 20},         {"Max (5x)", std::nullopt, 100},  {"MAX (20X)", std::nullopt, 200},
        {"team", std::nullopt, 30},        {"API", std::nullopt, std::nullopt}, {"Unknown", std::nullopt, std::nullopt},
        {"Enterprise", std::nullopt, 200}, {"Enterprise", "350", 350},       {"enterprise", "12.5", 12.5},
        {"Enterprise", "0", 200},          {"Enterprise", "-5", 200},        {"Enterprise", "abc", 200},
        {"Enterprise", "inf", 200},        {"Enterprise", "nan", 200},       {"Enterprise", " 350", 200},
        {"Enterprise", "350 ", 200},       {"Enterprise", "1e400", 200},     {"Enterprise", "", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plan + " " + c.enterpriseCost.value_or("(unset)"));
        if (c.enterpriseCost) bridge->setConfigValue("enterprise-monthly-cost", *c.enterpriseCost);
        EXPECT_EQ(StatusBarView::monthlyPrice(c.plan, *bridge), c.price);
    }
}

}  // namespace
