#pragma once
// TokenPanel ("CC Token Usage"): the plan and its 5-hour and weekly utilization with reset
// countdowns, an estimated cost per workspace and for the agent queue, a summary and token
// counts, for this session or all time. The content is rebuilt whole, at most once a minute from
// the window's reloads, sooner when the plan limits shown are no longer the current ones.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtkmm/box.h>
#include <sigc++/connection.h>

#include "kessa/app/controller/records.hpp"
#include "kessa/app/panels/panel_kit.hpp"
#include "kessa/app/panels/panel_table.hpp"
#include "kessa/app/panels/reloadable_panel.hpp"
#include "kessa/app/views/topic_refresh.hpp"
#include "kessa/base/time.hpp"

namespace Gtk {
class DropDown;
class ScrolledWindow;
}  // namespace Gtk

namespace kessa::app::controller {
class AgentQueue;
class PlanLimits;
class ProjectCosts;
class WorkspaceStore;
}  // namespace kessa::app::controller
namespace kessa::app::oversight {
class Services;
}

namespace kessa::app::panels {

using controller::TokenLimitsDTO;

class TokenPanel : public Gtk::Box, public ReloadablePanel {
public:
    // The throttle's clock: monotonic, so a changed wall clock neither stalls nor hurries it.
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit TokenPanel(const PanelContext& context, Clock clock = &std::chrono::steady_clock::now);

    void reload() override { reload(false); }
    // How many times the panel re-read what it shows, for whatever reason.
    int reloads() const { return changes_.refreshes(); }
    void reload(bool force);
    void scopeChanged();

    struct TokenCounts {
        std::uint64_t input = 0, output = 0, cacheRead = 0, cacheWrite = 0;
    };

    // "<$0.01" for a cost above 0 and below a cent, else "$" and two decimals.
    static std::string moneyText(double cost);
    static std::string formatTokenCount(std::uint64_t count);
    static std::string costTooltip(const TokenCounts& counts);
    // " — resets in 2h 5m", " — resetting", or "" when absent or unreadable.
    static std::string formatResetCountdown(const std::optional<std::string>& resetsAt, base::Timestamp now);

    // Read by tests as the user sees them.
    Gtk::DropDown& scopePopup() { return *scopePopup_; }
    Gtk::Box& stackView() { return *stackView_; }
    bool showAllTime() const { return showAllTime_; }
    std::size_t rebuildCount() const { return rebuilds_; }

private:
    void setupViews();
    // Steps after the consent request: scope from the configuration, rebuild, stale notice.
    void finishReload();
    void rebuildContent();
    void addLimitsSection(const TokenLimitsDTO& limits, std::string_view headerTitle);
    void addFootnoteRow(std::string_view text);
    void addRow(Gtk::Widget& row);

    controller::CoreBridge& bridge_;   // its operations
    oversight::Services& services_;   // the consent and the credentials notice
    const controller::WorkspaceStore& workspaces_;
    const controller::AgentQueue& queue_;
    const controller::PlanLimits& planLimits_;
    const controller::ProjectCosts& costs_;
    const Clock clock_;
    Gtk::ScrolledWindow* scrollView_ = nullptr;
    Gtk::Box* stackView_ = nullptr;
    Gtk::DropDown* scopePopup_ = nullptr;
    sigc::connection scopeConnection_;
    bool showAllTime_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastReloadAt_;
    std::optional<TokenLimitsDTO> shownLimits_;  // the record the content was built from
    std::size_t rebuilds_ = 0;
    PanelKit::LivenessToken alive_ = std::make_shared<PanelKit::Liveness>();
    // Reloads once after the topics the panel shows changed (when hidden: once it is shown).
    views::TopicRefresh changes_{*this, [this] { reloadBySelf(); }};
};

}  // namespace kessa::app::panels
