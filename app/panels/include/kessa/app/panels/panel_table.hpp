#pragma once
// Which panel view each kind of the right-hand slot gets: one row per kind, written once. A row
// without a maker has no panel yet; asking for it leaves the slot as it is.
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "kessa/app/controller/stores.hpp"
#include "kessa/app/panels/right_panel_type.hpp"
#include "kessa/app/views/alert.hpp"

namespace Gtk {
class Widget;
}
namespace kessa::app::controller {
class CoreBridge;
class PlanLimits;
}  // namespace kessa::app::controller
namespace kessa::app::oversight {
class QueueRunner;
class Services;
}  // namespace kessa::app::oversight

namespace kessa::app::panels {

// Shows a panel's alert. The shell's own pauses the timers while any alert is open; without
// one (a panel on its own) the alert is shown directly.
using PanelAlert = std::function<void(Gtk::Window* parent, views::AlertSpec spec,
                                      std::function<void(const views::AlertAnswer&)> done)>;

// What the shell hands a panel it makes: the stores the panels read, and the operations they
// call on what the user does: the controller's, and the oversight services' for the few panels
// that need them.
struct PanelContext {
    // The controller and the stores are the services' own.
    PanelContext(std::shared_ptr<oversight::Services> services, std::shared_ptr<oversight::QueueRunner> queueRunner = {},
                 PanelAlert alert = {});

    std::shared_ptr<oversight::Services> services;
    controller::CoreBridge& bridge;  // its operations
    controller::Stores stores;
    // The plan limits, the oversight services' own store (a test may hand one of its own).
    std::reference_wrapper<const controller::PlanLimits> planLimits;
    std::shared_ptr<oversight::QueueRunner> queueRunner;  // none before the timers started
    PanelAlert alert;
};

// Runs `spec` through the shell's alert, or directly when there is none.
void runPanelAlert(const PanelAlert& alert, Gtk::Window* parent, views::AlertSpec spec,
                   std::function<void(const views::AlertAnswer&)> done);

using PanelMaker = std::unique_ptr<Gtk::Widget> (*)(const PanelContext& context);

struct PanelRow {
    RightPanelType type;
    std::string_view name;  // the view's name, for log lines
    PanelMaker make;        // none: not built yet
};

std::span<const PanelRow> panelTable();
const PanelRow& panelRow(RightPanelType type);

}  // namespace kessa::app::panels
