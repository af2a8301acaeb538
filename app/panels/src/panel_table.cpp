/*
 * Ties panel kinds to a name and a function that builds the panel, and prepares the context those
 * functions receive. panelRow indexes the table with the kind's raw value, so the row order and
 * the enum values have to agree. PanelContext shares ownership of the services and takes the
 * bridge and plan limits from them, and the stores from the bridge. runPanelAlert sends an alert
 * to the supplied handler or, without one, to the standard dialog.
 */
#include "kessa/app/panels/panel_table.hpp"

#include <array>

#include <gtkmm/widget.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/panels/agent_queue_panel.hpp"
#include "kessa/app/panels/audit_panel.hpp"
#include "kessa/app/panels/git_diff_panel.hpp"
#include "kessa/app/panels/help_panel.hpp"
#include "kessa/app/panels/notification_panel.hpp"
#include "kessa/app/panels/plans_panel.hpp"
#include "kessa/app/panels/sandbox_panel.hpp"
#include "kessa/app/panels/settings_panel.hpp"
#include "kessa/app/panels/token_panel.hpp"

namespace kessa::app::panels {
namespace {

// Gives each panel class a plain function of the same signature, whose address can be stored in
// the constexpr table.
template <class Panel>
std::unique_ptr<Gtk::Widget> make(const PanelContext& context) {
    return std::make_unique<Panel>(context);
}

// HelpPanel takes no context, so this adapter accepts one and ignores it.
std::unique_ptr<Gtk::Widget> makeHelpPanel(const PanelContext&) {
    return std::make_unique<HelpPanel>();
}

// In raw-value order, so a kind's row is at its raw value.
constexpr std::array<PanelRow, 9> kRows = {{
    {RightPanelType::notifications, "NotificationPanel", &make<NotificationPanel>},
    {RightPanelType::audit, "AuditPanel", &make<AuditPanel>},
    {RightPanelType::settings, "SettingsPanel", &make<SettingsPanel>},
    {RightPanelType::tokenUsage, "TokenPanel", &make<TokenPanel>},
    {RightPanelType::agentQueue, "AgentQueuePanel", &make<AgentQueuePanel>},
    {RightPanelType::sandbox, "SandboxPanel", &make<SandboxPanel>},
    {RightPanelType::help, "HelpPanel", makeHelpPanel},
    {RightPanelType::gitDiff, "GitDiffPanel", &make<GitDiffPanel>},
    {RightPanelType::plans, "PlansPanel", &make<PlansPanel>},
}};

}  // namespace

std::span<const PanelRow> panelTable() { return kRows; }

// The index is not range checked, so type has to be a kind that has a row.
const PanelRow& panelRow(RightPanelType type) { return kRows[static_cast<std::size_t>(type)]; }

}  // namespace kessa::app::panels

namespace kessa::app::panels {

// The later initialisers read the services member, because servicesIn has been moved from by then.
// This relies on services being declared before them in the class, and on its bridge being
// non-null.
PanelContext::PanelContext(std::shared_ptr<oversight::Services> servicesIn,
                           std::shared_ptr<oversight::QueueRunner> queueRunnerIn, PanelAlert alertIn)
    : services(std::move(servicesIn)),
      bridge(*services->bridge()),
      stores(bridge.stores()),
      planLimits(services->planLimits()),
      queueRunner(std::move(queueRunnerIn)),
      alert(std::move(alertIn)) {}

void runPanelAlert(const PanelAlert& alert, Gtk::Window* parent, views::AlertSpec spec,
                   std::function<void(const views::AlertAnswer&)> done) {
    if (alert)
        alert(parent, std::move(spec), std::move(done));
    else
        views::runAlert(parent, std::move(spec), std::move(done));
}

}  // namespace kessa::app::panels
