#pragma once
// The workspace view in a real 1280 x 800 window over a CoreBridge without the core facade (the
// view follows the workspaces and the configuration by itself), and ways to reach each panel's views.
#include <cmath>

#include <gtk/gtk.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include "kessa/app/views/alert.hpp"
#include "kessa/app/views/split_view.hpp"
#include "kessa/app/views/tab_bar_view.hpp"
#include "kessa/app/views/workspace_view.hpp"
#include "terminal_test.hpp"
#include "ui/widget_find.hpp"

class WorkspaceTest : public TerminalTest {
protected:
    using SplitContainer = kessa::app::views::SplitContainer;
    using PanelViews = kessa::app::views::PanelViews;

    void SetUp() override {
        TerminalTest::SetUp();
        if (HasFatalFailure()) return;
        window->unset_child();
        container.reset();
        // The terminal's look: the colours checked below are the dark appearance's.
        Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = true;
        window->set_default_size(1280, 800);
        view = std::make_unique<kessa::app::views::WorkspaceView>(services, bridge->stores());
        window->set_child(*view);
        view->rebuildFromBridge();
        ASSERT_TRUE(testing_support::ui::show(*window));
    }
    void TearDown() override {
        kessa::app::views::setAlertHook({});
        // None when GTK could not start: the failure is then SetUp's, not a crash here.
        if (auto settings = Gtk::Settings::get_default())
            settings->property_gtk_application_prefer_dark_theme() = false;
        if (window) window->unset_child();
        view.reset();
        TerminalTest::TearDown();
    }

    SplitContainer& shown() { return *view->activeContainer(); }
    // The panel's views, in whichever workspace's container they are.
    PanelViews* findPanel(const std::string& id) {
        for (auto& [workspace, container] : view->containers())
            if (auto* views = container->panelViews(id)) return views;
        return nullptr;
    }
    PanelViews& panel(const std::string& id) {
        if (auto* views = findPanel(id)) return *views;
        throw std::out_of_range("no views for panel " + id);
    }
    kessa::app::views::KessaTerminalView& terminalOf(const std::string& id) { return *panel(id).terminalView; }
    bool shellReady(const std::string& id) {
        return testing_support::ui::runUntil([&] {
            auto* views = findPanel(id);
            return views && views->terminalDelegate && views->terminalDelegate->shellReadyFired();
        });
    }
    void runIn(const std::string& id, const std::string& line) {
        const std::string typed = line + "\n";
        vte_terminal_feed_child(terminalOf(id).vte(), typed.c_str(), static_cast<gssize>(typed.size()));
    }
    bool showsText(const std::string& id, const std::string& text) {
        return testing_support::ui::runUntil(
            [&] { return terminalOf(id).bufferText().find(text) != std::string::npos; });
    }
    // The new panel's id after a split.
    std::string splitFocused(kessa::app::controller::SplitOrientationDTO orientation) {
        return bridge->splitTerminal(orientation).panelId;
    }
    kessa::app::views::TabBarView& tabBarOf(const std::string& id) {
        auto& pane = dynamic_cast<kessa::app::views::PaneView&>(*shown().paneContainers.at(id));
        return dynamic_cast<kessa::app::views::TabBarView&>(pane.tabBar());
    }
    std::vector<kessa::app::views::SplitView*> splits() {
        std::vector<kessa::app::views::SplitView*> found;
        for (auto* w : testing_support::ui::findAll(shown(), [](Gtk::Widget& w) {
                 return dynamic_cast<kessa::app::views::SplitView*>(&w) != nullptr;
             }))
            found.push_back(dynamic_cast<kessa::app::views::SplitView*>(w));
        return found;
    }
    // Where a widget is drawn in the window (and so in a window screenshot), border included.
    testing_support::ui::Rect boxOf(Gtk::Widget& widget) {
        graphene_rect_t r{};
        if (!gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(window->gobj()), &r)) return {};
        return {static_cast<int>(std::lround(r.origin.x)), static_cast<int>(std::lround(r.origin.y)),
                static_cast<int>(std::lround(r.size.width)), static_cast<int>(std::lround(r.size.height))};
    }
    static bool ringed(Gtk::Widget* pane) { return pane && pane->has_css_class("kessa-focus-ring"); }

    std::unique_ptr<kessa::app::views::WorkspaceView> view;
};
