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

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/ffi/kessa_bridge_protocol.hpp"
#include "kessa/app/views/browser_omnibar_bridge.hpp"
#include "kessa/app/views/browser_view.hpp"
#include "kessa/app/views/kessa_web_view.hpp"
#include "kessa/app/views/omnibar_view.hpp"
#include "kessa/app/views/split_container.hpp"
#include "page_server.hpp"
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
        bridge = CoreBridge::create(std::nullopt, [](const auto&) {
            return std::unique_ptr<kessa::app::ffi::KessaBridgeProtocol>();
        });
        workspaceId = bridge->createWorkspace("w", home().string()).id;
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(800, 600);
        container = std::make_unique<kessa::app::views::SplitContainer>(bridge, workspaceId);
        window->set_child(*container);
    }

    void TearDown() override {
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

    // Splits a browser panel on `address` off the workspace's terminal, builds its content into
    // the container and shows the window.
    BrowserView& openBrowser(const std::string& address) {
        panelId = bridge->splitBrowser(address, kessa::app::controller::SplitOrientationDTO::horizontal).panelId;
        for (const auto& panel : bridge->splitTrees.at(workspaceId).allPanels())
            if (panel.id == panelId) content = &container->buildBrowserContent(panel);
        container->append(*content);
        EXPECT_TRUE(testing_support::ui::show(*window));
        return browser();
    }
    BrowserView& browser() { return *container->panels.at(panelId).browserView; }
    // The omnibar of the content built last.
    OmnibarView& omnibar() { return *container->panels.at(panelId).omnibarBridge->omnibar.get(); }
    std::string field() { return omnibar().urlField.get_text(); }
    WebKitWebView* web() { return browser().webView->gobj(); }

    std::string uri() { return browser().currentURL().value_or(""); }
    bool waitForUri(const std::string& expected) {
        return testing_support::ui::runUntil([&] { return uri() == expected; }, std::chrono::seconds(20));
    }
    // Waits until the page has loaded completely (not loading, with an address).
    bool waitForLoaded() {
        return testing_support::ui::runUntil([&] { return !webkit_web_view_is_loading(web()) && !uri().empty(); },
                                             std::chrono::seconds(20));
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
    std::string workspaceId;
    std::string panelId;
    Gtk::Widget* content = nullptr;
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<kessa::app::views::SplitContainer> container;

private:
    std::map<std::string, std::optional<std::string>> savedEnv_;
};
