#pragma once
// StatusBarView: the 28-pixel strip along the bottom of the main window. Left to right: the
// leader indicator, the agent state with a spinner, the cost, the queue and processed counts,
// then at the right edge the warning of files not saved (shown only while the session file or
// the audit log cannot be written), the audit count, the terminal font size and the version.
// Five items are buttons that open their right-hand panel. A refresh reads only what the stores
// hold already (the plan limits from their one-minute cache). It follows the topics it shows by
// itself: the queue, the panels' agents and directories, the costs, the plan limits, the audit
// log, the files not written and the configuration.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <sigc++/connection.h>

#include "kessa/app/controller/stores.hpp"
#include "kessa/app/panels/right_panel_type.hpp"
#include "kessa/app/views/topic_refresh.hpp"

namespace kessa::app::controller {
class Configuration;
class PlanLimits;
}  // namespace kessa::app::controller

namespace kessa::app::shell {

class StatusBarView : public Gtk::Box {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Shows `stores` and the oversight services' `planLimits`; `clock` measures the stretch of
    // agent activity, the monotonic clock unless a test gives one.
    StatusBarView(controller::Stores stores, const controller::PlanLimits& planLimits, Clock clock = {});
    ~StatusBarView() override;

    void refresh();
    // How many times the bar re-read what it shows.
    int refreshes() const { return changes_.refreshes(); }
    // Shows "LEADER" and hides it again 2 s after the last call.
    void showLeaderIndicator();
    void hideLeaderIndicator();
    bool leaderIndicatorShown() const { return leaderLabel.get_visible(); }

    // US dollars a month for the plan; none for an API or unknown plan.
    static std::optional<double> monthlyPrice(const std::string& planName, const controller::Configuration& configuration);

    // Set by the main window; called with the panel of a clicked item.
    std::function<void(panels::RightPanelType)> onShowPanel;
    // Called whenever the leader indicator hides, by itself or when asked.
    std::function<void()> onLeaderIndicatorHidden;

    const controller::Stores stores;
    const controller::PlanLimits& planLimits;
    Gtk::Label& leaderLabel;
    Gtk::Label& agentLabel;
    Gtk::Spinner& agentSpinner;
    Gtk::Button& costButton;
    Gtk::Button& queueButton;
    Gtk::Button& plansButton;
    // "Not saved (REASON): FILE" in red, the full paths in its tooltip; opens the notifications.
    Gtk::Button& writeWarningButton;
    Gtk::Button& auditButton;
    Gtk::Label& fontSizeLabel;
    Gtk::Label& versionLabel;
    std::optional<std::chrono::steady_clock::time_point> agentActiveTimestamp;

private:
    Clock clock_;
    sigc::connection leaderDismissWork_;
    views::TopicRefresh changes_{*this, [this] { refresh(); }};
};

}  // namespace kessa::app::shell
