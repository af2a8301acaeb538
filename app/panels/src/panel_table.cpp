#include "kessa/app/panels/panel_table.hpp"

#include <array>

#include <gtkmm/widget.h>

#include "kessa/app/panels/help_panel.hpp"

namespace kessa::app::panels {
namespace {

std::unique_ptr<Gtk::Widget> makeHelpPanel(const std::shared_ptr<controller::CoreBridge>&) {
    return std::make_unique<HelpPanel>();
}

// In raw-value order, so a kind's row is at its raw value.
constexpr std::array<PanelRow, 9> kRows = {{
    {RightPanelType::notifications, "NotificationPanel", nullptr},
    {RightPanelType::audit, "AuditPanel", nullptr},
    {RightPanelType::settings, "SettingsPanel", nullptr},
    {RightPanelType::tokenUsage, "TokenPanel", nullptr},
    {RightPanelType::agentQueue, "AgentQueuePanel", nullptr},
    {RightPanelType::sandbox, "SandboxPanel", nullptr},
    {RightPanelType::help, "HelpPanel", makeHelpPanel},
    {RightPanelType::gitDiff, "GitDiffPanel", nullptr},
    {RightPanelType::plans, "PlansPanel", nullptr},
}};

}  // namespace

std::span<const PanelRow> panelTable() { return kRows; }

const PanelRow& panelRow(RightPanelType type) { return kRows[static_cast<std::size_t>(type)]; }

}  // namespace kessa::app::panels
