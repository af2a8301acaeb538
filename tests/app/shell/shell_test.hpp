#pragma once
// The main window and its controller on a real bridge, shown in a real X server, with panels
// of the test's own in the right-hand slot.
#include <memory>

#include <glibmm/main.h>
#include <gtkmm/label.h>

#include "background_work_drain.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/panels/reloadable_panel.hpp"
#include "kessa/app/shell/main_window.hpp"
#include "kessa/app/shell/main_window_controller.hpp"
#include "kessa/app/views/alert.hpp"
#include "ui/widget_test.hpp"

namespace shell_test {

using kessa::app::controller::CoreBridge;
using kessa::app::panels::RightPanelType;
using kessa::app::shell::MainWindow;
using kessa::app::shell::MainWindowController;

// A panel that counts how often it was made and reloaded.
struct TestPanel : Gtk::Label, kessa::app::panels::ReloadablePanel {
    static inline int made = 0;
    int reloads = 0;
    TestPanel() : Gtk::Label("test panel") { ++made; }
    void reload() override { ++reloads; }
};

class ShellTest : public testing_support::ui::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        if (HasFatalFailure()) return;
        TestPanel::made = 0;
        bridge = kessa::app::controller::createCoreBridge();
        services = kessa::app::oversight::Services::create(bridge);
        bridge->createWorkspace("default", home().string());
        controller = MainWindowController::create(services);
        controller->reloadFromBridge();
        // Help has no reload, as the real help panel.
        window().setPanelMaker([](RightPanelType type) -> std::unique_ptr<Gtk::Widget> {
            if (type == RightPanelType::help) return std::make_unique<Gtk::Label>("help");
            return std::make_unique<TestPanel>();
        });
    }
    void TearDown() override {
        kessa::app::views::setAlertHook({});
        if (controller) window().hide();
        controller.reset();
        WidgetTest::TearDown();
    }
    MainWindow& window() { return controller->window(); }

    std::shared_ptr<CoreBridge> bridge;
    std::shared_ptr<kessa::app::oversight::Services> services;  // over the bridge
    std::shared_ptr<MainWindowController> controller;
};

}  // namespace shell_test
