// Rules of the shell that need no window: which version is newer, the settings a configuration
// file's lines give, a plan's monthly price, and the main window's size for a work area.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "bridge_without_facade.hpp"
#include "kessa/app/shell/config_watcher.hpp"
#include "kessa/app/shell/main_window.hpp"
#include "kessa/app/shell/status_bar_view.hpp"
#include "kessa/app/shell/version_utils.hpp"
#include "temp_home.hpp"

namespace {

using kessa::app::shell::MainWindow;
using kessa::app::shell::StatusBarView;
using Settings = std::vector<std::pair<std::string, std::string>>;

// A candidate counts as newer only when strictly greater, so equal versions give false. Missing
// trailing pieces compare as 0: "1.0.0" against "1" is a tie. A release beats a beta with the same
// numbers, but two betas of those numbers tie whatever follows "beta.".
TEST(VersionUtils, NewerVersions) {
    struct Case {
        const char *candidate, *reference;
        bool newer;
    };
    // The pair ending in 807 and 806 holds the largest signed 64-bit value and its neighbour. Read
    // as doubles they would be equal, so pieces must be compared as integers.
    const Case cases[] = {
        {"0.2.0", "0.1.9", true},
        {"v1.2", "1.2.0", false},
        {"0.1.0", "0.1.0-beta.21", true},
        {"0.1.0-beta.21", "0.1.0", false},
        {"0.1.0-beta.22", "0.1.0-beta.21", false},
        {"1.10", "1.9", true},
        {"1.2.x", "1.2", false},  // the unparsable piece is skipped, not read as 0 in its place
        {"1.2.x.3", "1.2.2", true},
        {"2.0", "1.99.99", true},
        {"V1.2", "1.3", true},   // "V1" is no number: the candidate reads as 2
        {"V1.2", "2.1", false},
        {"+1", "1.0", false},
        {"+1", "0.9", true},
        {"1.99999999999999999999.5", "1.5", false},  // the piece that does not fit is skipped
        {"1.9223372036854775807", "1.9223372036854775806", true},
        {"1.0.0", "1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kessa::app::shell::VersionUtils::isVersion(c.candidate, c.reference), c.newer)
            << c.candidate << " against " << c.reference;
}

// A line is trimmed, then split at "=" into at most two pieces, with empty pieces dropped. So
// "=value" and "key=" leave one piece and give no setting, while "= =x" leaves a blank piece,
// trimmed to an empty key, and "x". A repeated key yields two settings in file order.
TEST(ConfigLines, Table) {
    struct Case {
        std::string text;
        Settings settings;
    };
    const Case cases[] = {
        {"font-size = 16", {{"font-size", "16"}}},
        {"  theme=dark  ", {{"theme", "dark"}}},
        {"url=a=b", {{"url", "a=b"}}},
        {"key=", {}},
        {"=value", {}},
        {"  = =x", {{"", "x"}}},
        {"# font-size = 20", {}},
        {"font-size = 16 # large", {{"font-size", "16 # large"}}},
        {"a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"a=1\u2028b=2\u2029c=3\u0085d=4\ve=5\ff=6\rg=7", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}, {"f", "6"}, {"g", "7"}}},
        {"\u00a0\tkey\u3000=\u2003value\u202f", {{"key", "value"}}},
        {"a = 1\n\n\n#b=2\na = 3", {{"a", "1"}, {"a", "3"}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(kessa::app::shell::parseConfigLines(c.text), c.settings) << c.text;
}

TEST(StatusBarRules, MonthlyPrices) {
    testing_support::TempHome home;
    const auto bridge = testing_support::bridgeWithoutFacade();
    struct Case {
        std::string plan;
        std::optional<std::string> enterpriseCost;
        std::optional<double> price;
    };
    // The order of rows matters: all share one bridge, and a row without a cost does not clear an
    // earlier one. The unset Enterprise row, which expects the default 200, must therefore stay
    // ahead of the "350" row. Later bad values expect 200 too, not the last good cost of 12.5.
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
        EXPECT_EQ(StatusBarView::monthlyPrice(c.plan, bridge->configuration()), c.price);
    }
}

TEST(MainWindowRules, WindowIsEightyFivePercentOfTheWorkAreaAtMost1600By1000) {
    // 85% of 1280 by 800 is 1088 by 680, below both limits.
    EXPECT_EQ(MainWindow::sizeForWorkArea(1280, 800), std::make_pair(1088, 680));
    // 85% would be 2176 by 1224; each side is capped on its own, so the window does not keep the
    // work area's proportions.
    EXPECT_EQ(MainWindow::sizeForWorkArea(2560, 1440), std::make_pair(1600, 1000));
}

}  // namespace
