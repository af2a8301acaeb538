#pragma once
// Terminal panes in a real window: a CoreBridge without the core facade, one workspace, its
// SplitContainer in an 800 x 600 window, and ways to type into the shell and read its screen.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtkmm/window.h>
#include <vte/vte.h>

#include "bridge_without_facade.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/views/split_container.hpp"
#include "kessa/app/views/terminal_process_delegate.hpp"
#include "kessa/app/views/terminal_view.hpp"
#include "kessa/app/views/terminal_wrapper_view.hpp"
#include "views_test.hpp"

class TerminalTest : public ViewsTest {
protected:
    using CoreBridge = kessa::app::controller::CoreBridge;

    void SetUp() override {
        ViewsTest::SetUp();
        if (HasFatalFailure()) return;
        setEnv("SHELL", "/bin/bash");
        bridge = testing_support::bridgeWithoutFacade();
        services = kessa::app::oversight::Services::create(bridge);
        workspaceId = bridge->createWorkspace("w", home().string()).id;
        panelId = *bridge->workspaces().focusedPanelId();
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(800, 600);
        container = std::make_unique<kessa::app::views::SplitContainer>(services, bridge->stores(), workspaceId);
        window->set_child(*container);
    }

    void TearDown() override {
        if (window) window->unset_child();
        container.reset();
        window.reset();
        for (auto& [name, value] : savedEnv_) value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        ViewsTest::TearDown();
    }

    void setEnv(const std::string& name, const std::optional<std::string>& value) {
        if (!savedEnv_.count(name)) {
            const char* old = std::getenv(name.c_str());
            savedEnv_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

    // Builds the panel's pane into the container and shows the window.
    kessa::app::views::TerminalWrapperView& openPane(const std::optional<std::string>& cwd = std::nullopt) {
        auto& pane = container->buildTerminalView(panelId, cwd);
        pane.set_expand(true);
        container->append(pane);
        EXPECT_TRUE(testing_support::ui::show(*window));
        return *container->panels.at(panelId).terminalWrapper;
    }
    kessa::app::views::KessaTerminalView& terminal() { return *container->panels.at(panelId).terminalView; }
    kessa::app::views::TerminalProcessDelegate& receiver() { return *container->panels.at(panelId).terminalDelegate; }

    // Waits for the first prompt: the profile's title report marks the shell ready.
    bool waitForShell() {
        return testing_support::ui::runUntil([&] { return receiver().shellReadyFired(); }, testing_support::ui::kEventWait);
    }
    // Types `line` and Return into the shell, as the keyboard would.
    void run(const std::string& line) {
        const std::string typed = line + "\n";
        vte_terminal_feed_child(terminal().vte(), typed.c_str(), static_cast<gssize>(typed.size()));
    }
    bool waitForText(const std::string& text, std::chrono::milliseconds timeout = testing_support::ui::kEventWait) {
        return testing_support::ui::runUntil(
            [&] { return terminal().bufferText().find(text) != std::string::npos; }, timeout);
    }
    std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool waitForFile(const std::filesystem::path& path) {
        return testing_support::ui::runUntil([&] { return std::filesystem::exists(path) && !readFile(path).empty(); },
                                             testing_support::ui::kEventWait);
    }
    static bool processGone(pid_t pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }
    // What the kernel says of a process that is still there: its state (Z: not reaped) and parent.
    std::string processState(pid_t pid) { return readFile("/proc/" + std::to_string(pid) + "/stat"); }

    std::shared_ptr<CoreBridge> bridge;
    std::shared_ptr<kessa::app::oversight::Services> services;  // over the bridge
    std::string workspaceId;
    std::string panelId;
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<kessa::app::views::SplitContainer> container;

private:
    std::map<std::string, std::optional<std::string>> savedEnv_;
};
