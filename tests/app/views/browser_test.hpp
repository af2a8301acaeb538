#pragma once
// Browser panes in a real window: a CoreBridge without the core facade, one workspace with a
// browser panel split from its terminal, that panel built by its SplitContainer in an 800 x 600
// window, and the page server for pages.
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include "bridge_without_facade.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/views/browser_omnibar_bridge.hpp"
#include "kessa/app/views/browser_view.hpp"
#include "kessa/app/views/kessa_web_view.hpp"
#include "kessa/app/views/omnibar_view.hpp"
#include "kessa/app/views/split_container.hpp"
#include "page_server.hpp"
#include "ui/x_input.hpp"
#include "views_test.hpp"

class BrowserTest : public ViewsTest {
protected:
    using CoreBridge = kessa::app::controller::CoreBridge;
    using BrowserView = kessa::app::views::BrowserView;
    using OmnibarView = kessa::app::views::OmnibarView;

    void SetUp() override {
        ViewsTest::SetUp();
        if (HasFatalFailure()) return;
        // Only now: before it the program may still start itself again under xvfb-run.
        pages = std::make_unique<testing_support::PageServer>();
        ASSERT_TRUE(pages->running());
        bridge = testing_support::bridgeWithoutFacade();
        services = kessa::app::oversight::Services::create(bridge);
        workspaceId = bridge->createWorkspace("w", home().string()).id;
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(800, 600);
        container = std::make_unique<kessa::app::views::SplitContainer>(services, bridge->stores(), workspaceId);
        window->set_child(*container);
    }

    void TearDown() override {
        if (container && container->panelViews(panelId) && browser().webView)
            g_signal_handlers_disconnect_by_data(web(), this);
        if (window) window->unset_child();
        container.reset();
        window.reset();
        pages.reset();
        for (auto& [name, value] : savedEnv_) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        ViewsTest::TearDown();
    }

    void setEnv(const std::string& name, const std::string& value) {
        if (!savedEnv_.count(name)) {
            const char* old = std::getenv(name.c_str());
            savedEnv_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    // Splits a browser panel on `address` off the workspace's terminal and builds its content
    // into the container.
    BrowserView& addBrowser(const std::string& address) {
        panelId = bridge->splitBrowser(address, kessa::app::controller::SplitOrientationDTO::horizontal).panelId;
        for (const auto& panel : bridge->workspaces().tree(workspaceId)->allPanels())
            if (panel.id == panelId) content = &container->buildBrowserContent(panel);
        container->append(*content);
        return browser();
    }
    // The same, returning once the pane has its web view, or its notice.
    BrowserView& buildBrowser(const std::string& address) {
        addBrowser(address);
        EXPECT_TRUE(testing_support::ui::runUntil([&] { return browser().webProcessChecked(); }, std::chrono::seconds(60)));
        return browser();
    }
    // The same, and shows the window.
    BrowserView& openBrowser(const std::string& address) {
        buildBrowser(address);
        g_signal_connect_swapped(web(), "load-changed", G_CALLBACK(+[](BrowserTest* self, WebKitLoadEvent event) {
                                     if (event == WEBKIT_LOAD_FINISHED) self->finished.push_back(self->uri());
                                 }),
                                 this);
        EXPECT_TRUE(testing_support::ui::show(*window));
        return browser();
    }
    BrowserView& browser() { return dynamic_cast<BrowserView&>(*container->panels.at(panelId).browserView); }
    // The omnibar of the content built last.
    OmnibarView& omnibar() { return *container->panels.at(panelId).omnibarBridge->omnibar.get(); }
    std::string field() { return omnibar().urlField.get_text(); }
    WebKitWebView* web() { return browser().webView->gobj(); }

    // Where the page's (0, 0) is in the window.
    std::pair<int, int> pageOrigin() {
        double x = 0, y = 0;
        gtk_widget_translate_coordinates(GTK_WIDGET(web()), GTK_WIDGET(window->gobj()), 0, 0, &x, &y);
        return {static_cast<int>(x), static_cast<int>(y)};
    }
    // Clicks the page at a point given by a script as "x,y" in the page's own coordinates.
    bool clickPageAt(const std::string& pointScript) {
        const auto point = eval(pointScript);
        if (!point || point->find(',') == std::string::npos) return false;
        const auto [left, top] = pageOrigin();
        return testing_support::ui::click(*window, left + std::stoi(*point),
                                          top + std::stoi(point->substr(point->find(',') + 1)));
    }

    // Whether the window's focus is `widget` or inside it (an entry focuses its text child).
    bool focusIsIn(Gtk::Widget& widget) {
        Gtk::Widget* focus = window->get_focus();
        return focus && (focus == &widget || focus->is_ancestor(widget));
    }

    std::string uri() { return browser().currentURL().value_or(""); }
    // How long a page may take to load: a bound for a hang. A page process started on a busy
    // machine took a minute to show its first page.
    static constexpr std::chrono::seconds kPageWait{90};
    bool waitForUri(const std::string& expected) {
        return testing_support::ui::runUntil([&] { return uri() == expected; }, kPageWait);
    }
    // Waits until the page at the current address has finished loading. (While one navigation
    // replaces another the address may go back to the old page for a moment.)
    bool waitForLoaded() {
        return testing_support::ui::runUntil(
            [&] { return !webkit_web_view_is_loading(web()) && !uri().empty() && !finished.empty() && finished.back() == uri(); },
            kPageWait);
    }
    // Waits until `expected` is the page shown and finished loading.
    bool waitForPage(const std::string& expected) {
        return testing_support::ui::runUntil(
            [&] { return !webkit_web_view_is_loading(web()) && uri() == expected && !finished.empty() && finished.back() == expected; },
            kPageWait);
    }
    // The script's result; none when it failed or did not answer.
    std::optional<std::string> eval(const std::string& script) {
        std::optional<std::optional<std::string>> answer;
        browser().evaluateJavaScript(script, [&](const BrowserView::ScriptResult& result) {
            answer = result ? std::optional<std::string>(*result) : std::nullopt;
        });
        testing_support::ui::runUntil([&] { return answer.has_value(); }, std::chrono::seconds(20));
        return answer ? *answer : std::nullopt;
    }
    bool waitForScript(const std::string& script, const std::string& expected) {
        return testing_support::ui::runUntil([&] { return eval(script) == expected; }, std::chrono::seconds(20));
    }

    std::unique_ptr<testing_support::PageServer> pages;
    std::shared_ptr<CoreBridge> bridge;
    std::shared_ptr<kessa::app::oversight::Services> services;  // over the bridge
    std::string workspaceId;
    std::string panelId;
    Gtk::Widget* content = nullptr;
    std::vector<std::string> finished;  // the address of every load that finished, in order
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<kessa::app::views::SplitContainer> container;

private:
    std::map<std::string, std::optional<std::string>> savedEnv_;
};
