/*
 * Shows estimated costs per workspace, the agent queue's share, their sum, and how much of the
 * plan's limits is used. A reload passes a time gate, asks for keychain consent and, once
 * answered, goes on in finishReload, which takes the scope from the cost store and calls
 * rebuildContent. That method discards all rows and makes them anew, so no row is updated in
 * place. Choosing a scope in the drop-down skips the gate and rebuilds at once.
 */
#include "kessa/app/panels/token_panel.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>
#include <gtkmm/scrolledwindow.h>

#include "kessa/app/controller/agent_queue.hpp"
#include "kessa/app/controller/config_keys.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/controller/plan_limits.hpp"
#include "kessa/app/controller/project_costs.hpp"
#include "kessa/app/controller/workspace_store.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/view_factories.hpp"
#include "kessa/app/views/widget_tree.hpp"
#include "kessa/base/counted.hpp"

namespace kessa::app::panels {
namespace {

using PanelKit::Tone;
namespace Kit = PanelKit;
using controller::QueueEntryStatusDTO;

constexpr std::chrono::seconds kReloadInterval{60};
constexpr int kMinimumRowWidth = 200;
constexpr controller::TextConfigKey kScopeKey("cost-display-scope");

// Per-million prices of the tooltip's breakdown, whatever model produced the tokens.
struct Rate {
    std::string_view name;
    // A pointer to member, so costTooltip can loop over the table and pick the matching count from
    // any TokenCounts.
    std::uint64_t TokenPanel::TokenCounts::*count;
    double perMillion;
    // The same price as perMillion, as shown to the user. The two are separate values, so a price
    // change has to be made in both.
    std::string_view priceText;
};
// The tooltip lists its lines in this order.
constexpr Rate kRates[] = {
    {"Input", &TokenPanel::TokenCounts::input, 3.00, "$3.00"},
    {"Output", &TokenPanel::TokenCounts::output, 15.00, "$15.00"},
    {"Cache read", &TokenPanel::TokenCounts::cacheRead, 0.30, "$0.30"},
    {"Cache write", &TokenPanel::TokenCounts::cacheWrite, 3.75, "$3.75"},
};

// Running sum of tokens and dollars. The cost is added as the caller gives it and is not worked
// out from the counts, so kRates has no influence on the totals.
struct Totals {
    TokenPanel::TokenCounts counts;
    double cost = 0;
    void add(const TokenPanel::TokenCounts& more, double moreCost) {
        counts.input += more.input;
        counts.output += more.output;
        counts.cacheRead += more.cacheRead;
        counts.cacheWrite += more.cacheWrite;
        cost += moreCost;
    }
};

Gtk::Box* makeContainer(std::string_view name) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    row->set_name(std::string(name));
    row->set_size_request(kMinimumRowWidth, -1);
    return row;
}

Gtk::Widget* makeSectionLabel(std::string_view text) {
    auto* row = makeContainer("token-section");
    auto* label = Gtk::make_managed<Gtk::Label>(std::string(text));
    views::setFont(*label, views::systemFont(11, Pango::Weight::BOLD));
    label->add_css_class(std::string(views::KessaTheme::cssClass(Tone::secondaryText)));
    label->set_margin_top(8);
    label->set_margin_start(12);
    label->set_margin_bottom(4);
    row->append(*label);
    return row;
}

// Lays out a name on the left and a value on the right. The name expands and is shortened with an
// ellipsis, so a long workspace title gives way and the amount stays readable. Without a tooltip
// argument the row gets none.
Gtk::Widget* makeLabelRow(std::string_view name, std::string_view value, std::optional<std::string> tooltip) {
    auto* row = makeContainer("token-row");
    auto* nameLabel = Kit::makeLabel(name, 11, Tone::primaryText);
    nameLabel->set_ellipsize(Pango::EllipsizeMode::END);
    nameLabel->set_xalign(0);
    nameLabel->set_hexpand(true);
    nameLabel->set_margin_top(4);
    nameLabel->set_margin_start(16);
    nameLabel->set_margin_bottom(4);
    row->append(*nameLabel);
    auto* valueLabel = Kit::makeLabel(value, 11, Tone::costColor);
    valueLabel->set_halign(Gtk::Align::END);
    valueLabel->set_valign(Gtk::Align::CENTER);
    valueLabel->set_margin_start(8);
    valueLabel->set_margin_end(12);
    row->append(*valueLabel);
    if (tooltip) views::setTooltip(*row, *tooltip);
    return row;
}

Gtk::Widget* makeLabel(std::string_view text) {
    auto* row = makeContainer("token-line");
    auto* label = Kit::makeLabel(text, 11, Tone::secondaryText);
    label->set_margin_top(4);
    label->set_margin_start(16);
    label->set_margin_bottom(4);
    row->append(*label);
    return row;
}

Gtk::Widget* makeProgressBar(double current, double max) {
    auto* row = makeContainer("token-bar");
    auto* bar = Gtk::make_managed<Gtk::ProgressBar>();
    // The bar wants a fraction from 0 to 1: 42 of 100 gives 0.42, and 130 of 100 is held at 1. A
    // maximum of 0 or less gives an empty bar, which avoids dividing by zero and a clamp with
    // crossed bounds.
    bar->set_fraction(max > 0 ? std::clamp(current, 0.0, max) / max : 0.0);
    bar->set_hexpand(true);
    bar->set_size_request(-1, 8);
    bar->set_margin_top(2);
    bar->set_margin_start(16);
    bar->set_margin_end(12);
    bar->set_margin_bottom(4);
    row->append(*bar);
    return row;
}

// "42% used — resets in 2h 5m": capped at 100, no decimals.
std::string utilizationText(double utilization, const std::optional<std::string>& resetsAt) {
    const double shown = std::min(utilization, 100.0);
    return fmt::format("{:.0f}% used", shown) + TokenPanel::formatResetCountdown(resetsAt, base::now_utc());
}

template <class Cost>
TokenPanel::TokenCounts sessionCounts(const Cost& c) {
    // The values are matched by position, so they must follow the order in which TokenCounts
    // declares its fields; the same goes for allTimeCounts.
    return {c.sessionInputTokens, c.sessionOutputTokens, c.sessionCacheReadTokens, c.sessionCacheWriteTokens};
}
template <class Cost>
TokenPanel::TokenCounts allTimeCounts(const Cost& c) {
    return {c.alltimeInputTokens, c.alltimeOutputTokens, c.alltimeCacheReadTokens, c.alltimeCacheWriteTokens};
}

}  // namespace

// Keeps a tiny cost from looking like none: 0.004 gives "<$0.01", while exactly 0 gives "$0.00"
// and 1.234 gives "$1.23".
std::string TokenPanel::moneyText(double cost) {
    if (cost > 0 && cost < 0.01) return "<$0.01";
    return fmt::format("${:.2f}", cost);
}

// Shortens to one decimal from a thousand up: 999 stays "999", 1500 becomes "1.5K" and 2340000
// becomes "2.3M".
std::string TokenPanel::formatTokenCount(std::uint64_t count) {
    if (count < 1'000) return std::to_string(count);
    if (count < 1'000'000) return fmt::format("{:.1f}K", static_cast<double>(count) / 1'000.0);
    return fmt::format("{:.1f}M", static_cast<double>(count) / 1'000'000.0);
}

// Prices each kind of token from kRates and leaves out kinds with a count of zero. The amount on
// the row itself comes from the cost store or the queue entry, so the lines here need not add up
// to it.
std::string TokenPanel::costTooltip(const TokenCounts& counts) {
    if (counts.input == 0 && counts.output == 0 && counts.cacheRead == 0 && counts.cacheWrite == 0)
        return "No token usage recorded";
    std::string text = "Estimated cost breakdown (Sonnet rates):";
    for (const Rate& rate : kRates) {
        const std::uint64_t count = counts.*rate.count;
        if (count == 0) continue;
        text += fmt::format("\n  {}: {} {} × {}/M = {}", rate.name, formatTokenCount(count), base::noun_for(count, "token", "tokens"), rate.priceText,
                            moneyText(static_cast<double>(count) * rate.perMillion / 1'000'000.0));
    }
    text += "\n\nCosts are estimates based on public API pricing.\nActual costs may vary based on your plan."
            "\nOpus usage is priced at higher rates when detected.";
    return text;
}

// Returns a suffix that starts with its own space and dash, to be appended directly to other text.
// A missing or unreadable time gives an empty string, so the caller needs no special case.
std::string TokenPanel::formatResetCountdown(const std::optional<std::string>& resetsAt, base::Timestamp now) {
    if (!resetsAt) return {};
    const auto when = base::parse_rfc3339(*resetsAt);
    if (!when) return {};
    const auto left = *when - now;
    // The exact moment of the reset already counts as resetting, so no negative time is shown
    // below.
    if (left <= std::chrono::nanoseconds::zero()) return " — resetting";
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left).count();
    // Minutes left over after full hours: 7500 seconds are 2 hours and 300 seconds, which reads
    // "2h 5m". Seconds are dropped, so the last minute reads "0m".
    const auto minutes = (seconds % 3600) / 60;
    if (seconds >= 3600) return fmt::format(" — resets in {}h {}m", seconds / 3600, minutes);
    return fmt::format(" — resets in {}m", minutes);
}

TokenPanel::TokenPanel(const PanelContext& context, Clock clock)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      bridge_(context.bridge),
      services_(*context.services),
      workspaces_(context.stores.workspaces),
      queue_(context.stores.queue),
      planLimits_(context.planLimits),
      costs_(context.stores.costs),
      clock_(std::move(clock)) {
    // The services pointer was dereferenced in the initializer list, so the context must carry
    // one.
    set_name("token-panel");
    setupViews();
    // The first load comes before the listeners, so the panel asks for its content itself and does
    // not wait for a change.
    reload(true);
    changes_.listen(planLimits_.signalChanged());
    changes_.listen(costs_.signalChanged());  // their figures and scope
    changes_.listen(workspaces_.signalListChanged());
    changes_.listen(workspaces_.signalSidebarMetadataChanged());
    changes_.listen(queue_.signalChanged());
}

void TokenPanel::setupViews() {
    auto* header = Kit::startPanel(*this, "CC Token Usage");
    header->append(*views::ViewFactories::makeSpacer());
    scopePopup_ = Gtk::make_managed<Gtk::DropDown>(std::vector<Glib::ustring>{"Session", "All Time"});
    scopePopup_->set_valign(Gtk::Align::CENTER);
    scopePopup_->set_selected(0);
    header->append(*scopePopup_);
    // Connected after the initial selection, so that setting up the drop-down does not write a
    // scope to the configuration. The connection is kept for finishReload, which blocks it.
    scopeConnection_ = scopePopup_->property_selected().signal_changed().connect([this] { scopeChanged(); });

    scrollView_ = Gtk::make_managed<Gtk::ScrolledWindow>();
    scrollView_->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scrollView_->set_has_frame(false);
    scrollView_->set_vexpand(true);
    scrollView_->set_margin_top(8);
    stackView_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    stackView_->set_valign(Gtk::Align::START);
    scrollView_->set_child(*stackView_);
    append(*scrollView_);
}

// Without force, a full reload runs at most once per kReloadInterval: a call 30 seconds after the
// last one goes no further than the check of the limits, and one after 60 seconds goes through.
void TokenPanel::reload(bool force) {
    changes_.refreshed();
    const auto now = clock_();
    if (!force && lastReloadAt_ && now - *lastReloadAt_ < kReloadInterval) {
        // The limits answer from their cache and refresh in the background: figures that
        // arrived since the last rebuild are shown now rather than a minute later.
        if (planLimits_.record() != shownLimits_) rebuildContent();
        return;
    }
    // Set before the consent is asked for, so calls that arrive while the answer is pending are
    // held back too instead of asking again.
    lastReloadAt_ = now;
    // The answer may come after the panel is gone. The weak pointer expires with alive_, so this
    // is touched only while the panel still exists. The answer itself is not used: the content is
    // built either way.
    services_.requestKeychainConsent([alive = std::weak_ptr<PanelKit::Liveness>(alive_), this](bool) {
        if (alive.lock()) finishReload();
    });
}

void TokenPanel::finishReload() {
    showAllTime_ = costs_.scope() == controller::CostScope::allTime;
    // Selecting from code emits the same signal as the user's choice. Unblocked, it would run
    // scopeChanged, which writes the scope back to the configuration and rebuilds once more.
    scopeConnection_.block();
    scopePopup_->set_selected(showAllTime_ ? 1 : 0);
    scopeConnection_.unblock();
    rebuildContent();
    // Comes last, so the rows are already in place when the prompt is requested.
    if (planLimits_.credentialsStale()) services_.promptCredentialsRefresh(nullptr);
}

void TokenPanel::scopeChanged() {
    showAllTime_ = scopePopup_->get_selected() == 1;
    // A configuration change: the status bar and the sidebar follow the scope.
    bridge_.setConfigValue(std::string(kScopeKey.name()), showAllTime_ ? "all-time" : "session");
    // Called directly because reload could hold the change back for up to a minute. showAllTime_
    // must be set by then, as the rows are chosen by it.
    rebuildContent();
}

// Rows appear in the order they are added, so the order of calls in rebuildContent is the layout
// of the panel.
void TokenPanel::addRow(Gtk::Widget& row) { stackView_->append(row); }

void TokenPanel::addFootnoteRow(std::string_view text) {
    auto* label = Kit::makeLabel(text, 10, Tone::tertiaryText);
    label->set_name("token-footnote");
    label->set_wrap(true);
    label->set_xalign(0);
    label->set_margin_top(4);
    label->set_margin_start(12);
    label->set_margin_end(12);
    label->set_margin_bottom(4);
    addRow(*label);
}

// Adds the plan name and a line with a bar for each window that has a figure. The windows are
// independent: one can be missing while the other is shown.
void TokenPanel::addLimitsSection(const TokenLimitsDTO& limits, std::string_view headerTitle) {
    addRow(*views::ViewFactories::makeDivider());
    addRow(*makeSectionLabel(headerTitle));
    addRow(*makeLabelRow("Plan", limits.planName, std::nullopt));
    const auto addWindow = [&](std::string_view name, double utilization, const std::optional<std::string>& resetsAt) {
        addRow(*makeLabelRow(name, utilizationText(utilization, resetsAt), std::nullopt));
        // Utilization is already a percentage, hence the maximum of 100.
        addRow(*makeProgressBar(utilization, 100));
    };
    if (limits.fiveHourUtilization) addWindow("5-Hour Window", *limits.fiveHourUtilization, limits.fiveHourResetsAt);
    if (limits.sevenDayUtilization) addWindow("Weekly Cap", *limits.sevenDayUtilization, limits.sevenDayResetsAt);
    if (!limits.fiveHourUtilization && !limits.sevenDayUtilization) {
        // With neither figure present, the row gives the reason. A plan without caps is tested
        // first, because there a missing figure is normal and not a failure to read one.
        if (!limits.hasCaps)
            addRow(*makeLabel("No usage caps (Enterprise/API)"));
        else if (limits.planName == "Unknown")
            addRow(*makeLabel("Could not read Claude Code credentials"));
        else
            addRow(*makeLabel("Usage data temporarily unavailable"));
    }
    if (limits.planName == "Team") addFootnoteRow("Usage reflects your allocation within the team pool.");
}

// Makes all rows from the current stores. The old ones are removed first, since addRow only
// appends.
void TokenPanel::rebuildContent() {
    ++rebuilds_;
    views::removeAllChildren(*stackView_);
    const TokenLimitsDTO limits = planLimits_.record();
    // Remembers the very record these rows are drawn from, so that reload can compare it with a
    // newer one and skip the rebuild when nothing changed.
    shownLimits_ = limits;
    // Decides where the limits go: ahead of the costs as "Usage", or after them as "Token Limits".
    // The same flag is tested again near the end, so the section appears exactly once.
    const bool limitsFirst = limits.displayMode == "utilization";
    if (limitsFirst) {
        addLimitsSection(limits, "Usage");
        addFootnoteRow("Cost estimates below are approximate API-equivalent values. Actual costs may vary based on your plan.");
    }

    addRow(*makeSectionLabel("Cost by Workspace"));
    Totals totals;
    std::set<std::string> counted;
    for (const auto& workspace : workspaces_.list()) {
        const auto record = costs_.forDirectory(workspace.cwd);
        const TokenCounts counts = showAllTime_ ? allTimeCounts(record) : sessionCounts(record);
        const double cost = costs_.workspaceCost(workspace);
        addRow(*makeLabelRow(workspace.title, moneyText(cost), costTooltip(counts)));
        // Workspaces sharing a folder share its journals: the folder counts once.
        if (counted.insert(workspace.cwd).second) totals.add(counts, cost);
    }
    if (workspaces_.list().empty()) addRow(*makeLabelRow("No workspaces", "", std::nullopt));

    Totals queue;
    bool anyQueued = false;
    for (const auto& entry : queue_.entries()) {
        // Entries in any other state are left out of the row and of the sum.
        if (entry.status != QueueEntryStatusDTO::running && entry.status != QueueEntryStatusDTO::completed) continue;
        anyQueued = true;
        queue.add({entry.inputTokens, entry.outputTokens, entry.cacheReadTokens, entry.cacheWriteTokens},
                  entry.estimatedCostUsd);
    }
    // Depends on there being such an entry, not on its cost, so a run that has just started shows
    // a row with $0.00. The queue's figures are the same under both scopes.
    if (anyQueued) {
        addRow(*makeLabelRow("Agent Queue", moneyText(queue.cost), costTooltip(queue.counts)));
        totals.add(queue.counts, queue.cost);
    }

    addRow(*views::ViewFactories::makeDivider());
    addRow(*makeSectionLabel("Summary"));
    // The "~" marks the sum as an estimate. It covers the workspaces, each folder once, and the
    // queue.
    addRow(*makeLabelRow(showAllTime_ ? "All-Time Cost" : "Session Cost", "~" + moneyText(totals.cost),
                         costTooltip(totals.counts)));

    // Left out when no input or output tokens were counted, which avoids a section of zeros. The
    // cache rows come as a pair: if either count is above zero, both are shown.
    if (totals.counts.input != 0 || totals.counts.output != 0) {
        addRow(*views::ViewFactories::makeDivider());
        addRow(*makeSectionLabel("Token Usage"));
        addRow(*makeLabelRow("Input Tokens", formatTokenCount(totals.counts.input), std::nullopt));
        addRow(*makeLabelRow("Output Tokens", formatTokenCount(totals.counts.output), std::nullopt));
        if (totals.counts.cacheRead != 0 || totals.counts.cacheWrite != 0) {
            addRow(*makeLabelRow("Cache Read", formatTokenCount(totals.counts.cacheRead), std::nullopt));
            addRow(*makeLabelRow("Cache Write", formatTokenCount(totals.counts.cacheWrite), std::nullopt));
        }
    }

    if (!limitsFirst) addLimitsSection(limits, "Token Limits");
    addFootnoteRow("Costs are estimates based on public API pricing and may not reflect your actual bill.");
}

}  // namespace kessa::app::panels
