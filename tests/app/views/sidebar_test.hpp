#pragma once
// The sidebar in a real window beside nothing else, over a CoreBridge without the core facade;
// the sidebar follows the stores it shows by itself.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/adjustment.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include "bridge_without_facade.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/views/alert.hpp"
#include "kessa/app/views/sidebar_view.hpp"
#include "kessa/app/views/workspace_row_view.hpp"
#include "ui/widget_find.hpp"
#include "ui/x_input.hpp"
#include "views_test.hpp"

class SidebarTest : public ViewsTest {
protected:
    using CoreBridge = kessa::app::controller::CoreBridge;
    using SidebarView = kessa::app::views::SidebarView;
    using WorkspaceRowView = kessa::app::views::WorkspaceRowView;

    void SetUp() override {
        ViewsTest::SetUp();
        if (HasFatalFailure()) return;
        kessa::app::views::KessaTheme::installStyle();
        bridge = testing_support::bridgeWithoutFacade();
        services = kessa::app::oversight::Services::create(bridge);
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(240, 600);
        sidebar = std::make_unique<SidebarView>(*bridge, bridge->stores());
        window->set_child(*sidebar);
    }

    void TearDown() override {
        kessa::app::views::setAlertHook({});
        if (window) window->unset_child();
        sidebar.reset();
        window.reset();
        ViewsTest::TearDown();
    }

    // The row objects the list holds now, in order.
    std::vector<WorkspaceRowView*> rows() const {
        std::vector<WorkspaceRowView*> out;
        for (int i = 0; auto* row = sidebar->rowView(i); ++i) out.push_back(row);
        return out;
    }
    std::vector<Gtk::Widget*> historyRows() const {
        return testing_support::ui::withClass(*sidebar, "kessa-history-row");
    }
    // Answers every alert with `button` (and the entry text), recording the alerts seen.
    void answerAlerts(std::string button, std::optional<std::string> text = std::nullopt) {
        kessa::app::views::setAlertHook([this, button, text](const kessa::app::views::AlertSpec& spec) {
            alerts.push_back(spec);
            return std::optional<kessa::app::views::AlertHookAnswer>({button, text});
        });
    }
    // The middle of `widget` in window coordinates.
    std::pair<int, int> centreOf(Gtk::Widget& widget) const {
        double x = 0, y = 0;
        widget.translate_coordinates(*window, widget.get_width() / 2.0, widget.get_height() / 2.0, x, y);
        return {static_cast<int>(x), static_cast<int>(y)};
    }
    bool clickOn(Gtk::Widget& widget, int button = 1) {
        const auto [x, y] = centreOf(widget);
        return testing_support::ui::click(*window, x, y, button);
    }

    std::shared_ptr<CoreBridge> bridge;
    std::shared_ptr<kessa::app::oversight::Services> services;  // over the bridge
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<SidebarView> sidebar;
    std::vector<kessa::app::views::AlertSpec> alerts;
};
