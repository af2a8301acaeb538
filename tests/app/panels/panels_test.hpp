#pragma once
// Widget tests of the right-hand panels: a real CoreBridge (no core facade, the oversight
// services with a curl of the test's own), the panel alone in a real window, files under the
// test's own HOME.
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/window.h>

#include "controller_fixture.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/oversight/tool_paths.hpp"
#include "kessa/base/json.hpp"
#include "kessa/app/panels/panel_table.hpp"
#include "kessa/app/views/alert.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/theme.hpp"
#include "ui/screenshot.hpp"
#include "ui/widget_find.hpp"
#include "ui/widget_test.hpp"
#include "ui/widget_texts.hpp"
#include "ui/x_input.hpp"

class PanelsTest : public testing_support::ui::WidgetTest {
protected:
    using CoreBridge = kessa::app::controller::CoreBridge;
    using Json = kessa::base::json::Json;

    void SetUp() override {
        WidgetTest::SetUp();
        if (HasFatalFailure()) return;
        kessa::app::views::KessaTheme::installStyle();
        kessa::app::views::registerIcons();
        remake();
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(360, 900);
    }

    void TearDown() override {
        kessa::app::views::setAlertHook({});
        if (window) window->unset_child();
        panel.reset();
        window.reset();
        if (bridge) bridge->waitForQueueHistory();
        services.reset();
        bridge.reset();
        WidgetTest::TearDown();
    }

    // A fresh controller with the oversight services over it, running `servicesTools()`; the
    // panel of the last one gone.
    void remake() {
        if (window) window->unset_child();
        panel.reset();
        services.reset();
        bridge = testing_support::bridgeWithoutFacade();
        services = kessa::app::oversight::Services::create(bridge, {.tools = servicesTools()});
    }
    virtual kessa::app::oversight::ToolPaths servicesTools() { return tools(); }

    // The programs the oversight services run: a curl that answers the plan-limits request with
    // the file "reply" in the test's home.
    kessa::app::oversight::ToolPaths tools() {
        kessa::app::oversight::ToolPaths paths;
        paths.curl = home() / "bin" / "curl";
        if (!std::filesystem::exists(paths.curl)) {
            testing_support::write_file(paths.curl, "#!/bin/sh\ncat > /dev/null\ncat '" + (home() / "reply").string() + "'\n");
            std::filesystem::permissions(paths.curl, std::filesystem::perms::owner_all);
        }
        return paths;
    }
    // The plan of credentials whose OAuth fields are `oauth` (a token added), the vendor answering
    // `reply`: the credentials file gives consent without a question, then `refreshes` refreshes run.
    void planFrom(Json oauth, const std::string& reply = "{}", int refreshes = 1) {
        oauth["accessToken"] = "t";
        testing_support::write_file(home() / ".claude/.credentials.json", Json{{"claudeAiOauth", oauth}}.dump());
        testing_support::write_file(home() / "reply", reply);
        std::optional<bool> consented;
        services->requestKeychainConsent([&](bool answer) { consented = answer; });
        ASSERT_TRUE(testing_support::ui::runUntil([&] { return consented.has_value(); }));
        ASSERT_TRUE(*consented);
        for (int i = 0; i < refreshes; ++i) {
            bool done = false;
            services->refreshTokenLimitsAsync([&] { done = true; });
            ASSERT_TRUE(testing_support::ui::runUntil([&] { return done; }));
        }
    }

    // Makes the panel of type P in the window and shows it.
    template <class P>
    P& showPanel(const kessa::app::panels::PanelContext& context) {
        auto made = std::make_unique<P>(context);
        P& shown = *made;
        panel = std::move(made);
        window->set_child(shown);
        EXPECT_TRUE(testing_support::ui::show(*window));
        return shown;
    }
    kessa::app::panels::PanelContext context() const { return {services, nullptr}; }

    // The texts on screen under `root` once the window has drawn its last change.
    std::vector<std::string> textsOf(Gtk::Widget& root) {
        testing_support::ui::redraw(*window);
        return testing_support::ui::shownTexts(root);
    }
    static bool has(const std::vector<std::string>& texts, const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    // The panel's drawn widgets named `name` (rows), top to bottom.
    std::vector<Gtk::Widget*> named(const std::string& name) {
        testing_support::ui::redraw(*window);
        return testing_support::ui::findAll(*panel, [&](Gtk::Widget& w) {
            return w.get_name().raw() == name && w.get_mapped();
        });
    }
    // Each drawn row's texts (title, badge, meta line, shown buttons), top to bottom.
    std::vector<std::vector<std::string>> rowTexts(const std::string& rowName) {
        std::vector<std::vector<std::string>> rows;
        for (auto* row : named(rowName)) rows.push_back(testing_support::ui::shownTexts(*row));
        return rows;
    }
    std::optional<testing_support::ui::Screenshot> screenshot(const std::string& name) {
        return testing_support::ui::Screenshot::capture(*window, artifacts() / (name + ".png"));
    }

    std::shared_ptr<CoreBridge> bridge;
    std::shared_ptr<kessa::app::oversight::Services> services;  // over the bridge
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<Gtk::Widget> panel;
};
