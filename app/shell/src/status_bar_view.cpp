/*
 * Builds a one-line status bar and fills it with figures computed from the stores and the plan
 * limits. The constructor lays out the widgets once and registers the signals of its sources with
 * changes_; refresh() then works out the changing texts and colours anew from the current data,
 * keeping only the time since when an agent has been active. Clicks on the buttons leave through
 * onShowPanel. The leader label is independent of refresh(): it runs on its own timeout and
 * reports its end through onLeaderIndicatorHidden.
 */
#include "kessa/app/shell/status_bar_view.hpp"

#include <set>

#include <fmt/format.h>
#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/stylecontext.h>

#include "kessa/app/controller/agent_queue.hpp"
#include "kessa/app/controller/audit_log.hpp"
#include "kessa/app/controller/config_keys.hpp"
#include "kessa/app/controller/configuration.hpp"
#include "kessa/app/controller/plan_limits.hpp"
#include "kessa/app/controller/project_costs.hpp"
#include "kessa/app/controller/terminal_font_size.hpp"
#include "kessa/app/controller/workspace_store.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/key_table.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/theme.hpp"
#include "kessa/app/views/widget_tree.hpp"
#include "kessa/base/version.hpp"

namespace kessa::app::shell {
namespace {

namespace KessaTheme = views::KessaTheme;
using ThemeRole = KessaTheme::Role;
using controller::QueueEntryStatusDTO;
using panels::RightPanelType;

constexpr int kHeight = 28;
constexpr std::chrono::seconds kLongRun{60};
constexpr std::chrono::milliseconds kLeaderShown{2000};
constexpr double kDefaultEnterprisePrice = 200;
constexpr const char* kLeaderClass = "kessa-leader-indicator";

// The leader's blue text on the same blue at 0.15, rounded; installed once per display.
void installLeaderStyle() {
    // The flag is set only once a display has been found, so a call without one leaves the
    // installation to a later call.
    static bool installed = false;
    auto display = Gdk::Display::get_default();
    if (installed || !display) return;
    installed = true;
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(std::string(".") + kLeaderClass +
                             " { color: rgb(129, 140, 248); background-color: rgba(129, 140, 248, 0.15);"
                             " border-radius: 3px; padding: 0 4px; font-weight: bold; font-size: 11px; }");
    // The + 1 places these rules above those at plain application priority, so they win where both
    // set the same property.
    Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

void setAccessible(Gtk::Widget& widget, const std::string& label, const std::string& help = {}) {
    // The call reads property and value pairs up to the closing -1. Assistive tools announce this
    // label instead of the visible text, so a button showing "$0.00" is read as "Session cost".
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, label.c_str(), -1);
    if (!help.empty())
        gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                       help.c_str(), -1);
}

// One colour role at a time: the previous one's class goes.
void paint(Gtk::Widget& widget, std::optional<ThemeRole> role) {
    // A role handed to paint() has to be in this list as well, otherwise a later call would not
    // take its class off and the widget would carry two colour classes.
    for (ThemeRole r : {ThemeRole::agentInactiveColor, ThemeRole::green, ThemeRole::amber, ThemeRole::red, ThemeRole::costColor, ThemeRole::secondaryText,
                   ThemeRole::tertiaryText})
        widget.remove_css_class(std::string(KessaTheme::cssClass(r)));
    // Without a role the widget keeps none of the listed classes and its colour comes from the
    // remaining styles.
    if (role) widget.add_css_class(std::string(KessaTheme::cssClass(*role)));
}

Gtk::Label& makeLabel(const std::string& text, std::optional<ThemeRole> role) {
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    views::setFont(*label, views::interfaceFont(11));
    paint(*label, role);
    return *label;
}

// The title is a separate label, so that it gets the interface font and setTitle() can find it
// again. That label has no role of its own: the tint sits on the button and the text inherits it,
// so repainting the button is enough.
Gtk::Button& makeButton(const std::string& title, ThemeRole tint, const std::string& accessible, const std::string& help) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_child(makeLabel(title, std::nullopt));
    button->add_css_class("flat");
    button->set_has_frame(false);
    views::noKeyboardFocus(*button);
    button->set_valign(Gtk::Align::CENTER);
    button->set_cursor("pointer");
    paint(*button, tint);
    setAccessible(*button, accessible, help);
    return *button;
}

void setTitle(Gtk::Button& button, const std::string& title) {
    // Relies on the label child that makeButton() sets; a button with another child, or none, is
    // left as it is.
    if (auto* label = dynamic_cast<Gtk::Label*>(button.get_child())) label->set_text(title);
}

Gtk::Widget& makeSeparator() {
    auto* line = Gtk::make_managed<Gtk::Box>();
    line->set_size_request(1, 16);
    line->set_valign(Gtk::Align::CENTER);
    line->add_css_class(std::string(KessaTheme::cssClass(ThemeRole::dividerColor)));
    return *line;
}

// Touches only the letters A to Z, whatever the locale; the bytes of other UTF-8 characters pass
// through unchanged.
std::string asciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

// The label, button and spinner members refer to managed widgets made in this list, which the
// boxes own once they are appended below. An empty clock falls back to the steady clock; passing
// another one controls the time that refresh() compares with kLongRun.
StatusBarView::StatusBarView(controller::Stores storesIn, const controller::PlanLimits& planLimitsIn, Clock clock)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0),
      stores(storesIn),
      planLimits(planLimitsIn),
      leaderLabel(makeLabel("LEADER", std::nullopt)),
      agentLabel(makeLabel("Agent: idle", ThemeRole::agentInactiveColor)),
      agentSpinner(*Gtk::make_managed<Gtk::Spinner>()),
      costButton(makeButton("$0.00", ThemeRole::costColor, "Session cost", "Click to show Claude token usage panel")),
      queueButton(makeButton("Queue: 0", ThemeRole::secondaryText, "CC agent queue status",
                             "Click to show CC agent queue panel")),
      plansButton(makeButton("Processed", ThemeRole::secondaryText, "Processed plans", "Click to show processed plans panel")),
      auditButton(makeButton("Audit", ThemeRole::secondaryText, "Audit log", "Click to show audit log panel")),
      fontSizeLabel(makeLabel("13pt", ThemeRole::tertiaryText)),
      versionLabel(makeLabel("v" + std::string(base::kVersion), ThemeRole::tertiaryText)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {
    installLeaderStyle();
    set_size_request(-1, kHeight);
    set_vexpand(false);
    add_css_class(std::string(KessaTheme::cssClass(ThemeRole::statusBarBackground)));
    set_name("status-bar");

    auto* topLine = Gtk::make_managed<Gtk::Box>();
    topLine->set_size_request(-1, 1);
    topLine->add_css_class(std::string(KessaTheme::cssClass(ThemeRole::dividerColor)));
    append(*topLine);

    auto* stack = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 16);
    stack->set_margin_start(12);
    stack->set_margin_end(12);
    // The divider above takes one of the 28 pixels, which leaves 27 for the row.
    stack->set_size_request(-1, kHeight - 1);
    append(*stack);

    leaderLabel.add_css_class(kLeaderClass);
    leaderLabel.set_valign(Gtk::Align::CENTER);
    leaderLabel.set_visible(false);
    setAccessible(leaderLabel, "Leader key mode active");
    setAccessible(agentLabel, "Agent status");
    agentSpinner.set_size_request(16, 16);
    agentSpinner.set_valign(Gtk::Align::CENTER);
    agentSpinner.set_visible(false);
    setAccessible(fontSizeLabel, "Terminal font size");
    setAccessible(versionLabel, "Application version");
    views::setTooltip(costButton, views::keyTooltip(views::KeyCommand::showTokenUsage));

    // The filler takes up the spare width and so pushes the items listed after it to the right
    // edge.
    auto* filler = Gtk::make_managed<Gtk::Box>();
    filler->set_hexpand(true);
    // Each gap calls makeSeparator() anew, because a widget can have only one parent.
    for (Gtk::Widget* item : {static_cast<Gtk::Widget*>(&leaderLabel), static_cast<Gtk::Widget*>(&agentLabel),
                              static_cast<Gtk::Widget*>(&agentSpinner), &makeSeparator(),
                              static_cast<Gtk::Widget*>(&costButton), &makeSeparator(),
                              static_cast<Gtk::Widget*>(&queueButton), &makeSeparator(),
                              static_cast<Gtk::Widget*>(&plansButton), static_cast<Gtk::Widget*>(filler),
                              static_cast<Gtk::Widget*>(&auditButton), &makeSeparator(),
                              static_cast<Gtk::Widget*>(&fontSizeLabel), &makeSeparator(),
                              static_cast<Gtk::Widget*>(&versionLabel)})
        stack->append(*item);

    const std::pair<Gtk::Button*, RightPanelType> clicks[] = {{&costButton, RightPanelType::tokenUsage},
                                                              {&queueButton, RightPanelType::agentQueue},
                                                              {&plansButton, RightPanelType::plans},
                                                              {&auditButton, RightPanelType::audit}};
    for (auto [button, type] : clicks)
        button->signal_clicked().connect([this, type = type] {
            // Looked up at the click, not at construction, so the callback can be set later; until
            // then a click does nothing.
            if (onShowPanel) onShowPanel(type);
        });

    const controller::WorkspaceStore& workspaces = stores.workspaces;
    // These are the sources refresh() reads. When it starts to read another one, that signal
    // belongs here too, or changes_ will not hear of its changes.
    changes_.listen(stores.queue.get().signalChanged());
    changes_.listen(workspaces.signalListChanged());  // the folders whose cost is counted
    changes_.listen(workspaces.signalSidebarMetadataChanged());  // agents, folders
    changes_.listen(planLimits.signalChanged());
    changes_.listen(stores.auditLog.get().signalChanged());
    changes_.listen(stores.costs.get().signalChanged());  // their figures and scope
    // The only setting that enters the figures: monthlyPrice() reads it for the enterprise plan.
    changes_.listenToKeys(stores.configuration.get().signalChanged(), {"enterprise-monthly-cost"});
    changes_.listen(stores.terminalFontSize.get().signalChanged());
}

// The timeout's lambda holds a bare this, so one still pending must not outlive the view.
StatusBarView::~StatusBarView() { leaderDismissWork_.disconnect(); }

// Gives a plan's price in dollars a month. The whole name has to match, apart from ASCII case:
// "Max (5x)" gives 100. For an unknown name the result is empty, and refresh() shows the counted
// total in place of a share of the price.
std::optional<double> StatusBarView::monthlyPrice(const std::string& planName,
                                                  const controller::Configuration& configuration) {
    const std::string plan = asciiLower(planName);
    if (plan == "pro") return 20;
    if (plan == "max (5x)") return 100;
    if (plan == "max (20x)") return 200;
    if (plan == "team") return 30;
    if (plan != "enterprise") return std::nullopt;
    // The whole text, a finite number above 0; anything else prices at the default.
    const auto value = controller::parseConfigNumber(configuration.text("enterprise-monthly-cost"));
    return value && *value > 0 ? *value : kDefaultEnterprisePrice;
}

void StatusBarView::refresh() {
    changes_.refreshed();
    const controller::Configuration& configuration = stores.configuration;
    const controller::ProjectCosts& costs = stores.costs;
    const controller::WorkspaceStore& workspaces = stores.workspaces;
    const auto& entries = stores.queue.get().entries();
    // Goes through all the entries on each call. An entry has one status, so it adds at most 1 as
    // long as no status is passed twice.
    auto count = [&](std::initializer_list<QueueEntryStatusDTO> statuses) {
        std::size_t n = 0;
        for (const auto& entry : entries)
            for (auto status : statuses) n += entry.status == status;
        return n;
    };

    // Agent state.
    std::set<std::string> names;
    // The set merges panels with the same agent and sorts the names: panels running "b", "a" and
    // "a" give "Agents: a, b". Panels with an empty name are left out.
    for (const auto& [panel, agent] : workspaces.panelAgents())
        if (!agent.empty()) names.insert(agent);
    // Either sign is enough. A running queue entry without a named panel agent shows "Agent:
    // active", and a named agent shows even when the queue is empty.
    if (count({QueueEntryStatusDTO::running}) > 0 || !names.empty()) {
        if (names.size() >= 2) {
            std::string joined;
            for (const auto& name : names) joined += (joined.empty() ? "" : ", ") + name;
            agentLabel.set_text("Agents: " + joined);
        } else {
            agentLabel.set_text(names.empty() ? std::string("Agent: active") : "Agent: " + *names.begin());
        }
        agentSpinner.set_visible(true);
        agentSpinner.start();
        const auto now = clock_();
        // Marks the start of the busy stretch. It is kept from one refresh to the next, even if
        // the agents change, and only a refresh that finds none clears it. The colour is judged
        // only here, so amber appears at the first refresh after more than 60 seconds; at exactly
        // 60 the label is still green.
        if (!agentActiveTimestamp) agentActiveTimestamp = now;
        paint(agentLabel, now - *agentActiveTimestamp > kLongRun ? ThemeRole::amber : ThemeRole::green);
    } else {
        agentLabel.set_text("Agent: idle");
        paint(agentLabel, ThemeRole::agentInactiveColor);
        agentSpinner.stop();
        agentSpinner.set_visible(false);
        agentActiveTimestamp.reset();
    }

    // The total in the scope chosen: each directory once, then every queue entry.
    double total = 0;
    std::set<std::string> counted;
    // Folders are compared by the exact text of cwd, and the first workspace in the list stands
    // for its folder.
    for (const auto& workspace : workspaces.list())
        if (counted.insert(workspace.cwd).second) total += costs.workspaceCost(workspace);
    // Entries count whatever their status, finished and failed ones included.
    for (const auto& entry : entries) total += entry.estimatedCostUsd;

    // Plan limits: dollars, or the share of the five-hour window.
    const controller::TokenLimitsDTO limits = planLimits.record();
    // Dollars are shown unless the mode asks for utilization and the figure is there, so the other
    // branch can read the optional without a further test.
    if (limits.displayMode != "utilization" || !limits.fiveHourUtilization) {
        // A tiny cost should not look like none: 0.004 would print as "$0.00" and shows as
        // "<$0.01" instead. A total of exactly 0 still prints as "$0.00".
        setTitle(costButton, total > 0 && total < 0.01 ? std::string("<$0.01") : fmt::format("${:.2f}", total));
        views::setTooltip(costButton, views::keyTooltip(views::KeyCommand::showTokenUsage));
        // Takes off a red or amber left from the utilization display, and the role the button was
        // made with.
        paint(costButton, std::nullopt);
    } else {
        const double used = *limits.fiveHourUtilization;
        const auto price = monthlyPrice(limits.planName, configuration);
        // The figure is a percentage: 45 on a plan of 100 dollars gives 45 * 100 / 100, shown as
        // "45% · $45.00".
        const double amount = price ? used * *price / 100 : total;
        setTitle(costButton, fmt::format("{:.0f}% \u00b7 ${:.2f}", used, amount));
        views::setTooltip(costButton, fmt::format("5h utilization: {:.0f}% | ~${:.2f} of plan used | ${:.2f} API equiv.",
                                                  used, amount, total));
        // Red starts at 85 and amber at 60. The unrounded figure decides, so 84.6 reads "85%" but
        // is still amber.
        paint(costButton, used >= 85 ? std::optional(ThemeRole::red) : used >= 60 ? std::optional(ThemeRole::amber) : std::nullopt);
    }

    // Counts.
    setTitle(queueButton, "Queue: " + std::to_string(count({QueueEntryStatusDTO::queued, QueueEntryStatusDTO::running})));
    const std::size_t processed = count({QueueEntryStatusDTO::completed, QueueEntryStatusDTO::failed});
    setTitle(plansButton, processed > 0 ? "Processed (" + std::to_string(processed) + ")" : std::string("Processed"));
    const std::size_t audited = stores.auditLog.get().events().size();
    setTitle(auditButton, audited > 0 ? "Audit (" + std::to_string(audited) + ")" : std::string("Audit"));

    // The size the terminals show, zoomed or not.
    const double points = stores.terminalFontSize.get().points();
    // Cut off, not rounded: 13.9 shows as "13pt".
    fontSizeLabel.set_text(std::to_string(static_cast<long long>(std::trunc(points))) + "pt");
}

void StatusBarView::showLeaderIndicator() {
    leaderLabel.set_visible(true);
    // Drops the timeout of an earlier call, so that showing the label again starts a full two
    // seconds instead of ending with the old one.
    leaderDismissWork_.disconnect();
    leaderDismissWork_ = Glib::signal_timeout().connect(
        [this] {
            // Runs once: the call already disconnects this timeout, and returning false tells GLib
            // to remove it too.
            hideLeaderIndicator();
            return false;
        },
        static_cast<unsigned>(kLeaderShown.count()));
}

// Serves both the timeout and a caller who ends the display early. The callback runs on every
// call, even if the label was hidden already. It comes last, so it finds the label hidden, and a
// timeout it starts through showLeaderIndicator() is not dropped again here.
void StatusBarView::hideLeaderIndicator() {
    leaderLabel.set_visible(false);
    leaderDismissWork_.disconnect();
    if (onLeaderIndicatorHidden) onLeaderIndicatorHidden();
}

}  // namespace kessa::app::shell
