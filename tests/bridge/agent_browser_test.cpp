/*
 * Covers two separate parts of the facade: finding a known agent among the processes below given
 * pids, and the browser operations. The first test builds real process trees and compares the
 * status text. The second runs each browser operation, collects the errors of those that refuse,
 * and then compares the complete info log in call order. Neither test creates a workspace.
 */
#include <gtest/gtest.h>

#include "bridge_fixture.hpp"
#include "log_capture.hpp"
#include "process_tree.hpp"

using namespace kessa::bridge;
using bridge_test::BridgeTest;
using bridge_test::error_of;
using testing_support::BinDir;
using testing_support::ProcessTree;

TEST_F(BridgeTest, DetectsAgentsBelowRealShells) {
    EXPECT_EQ(bridge->detect_agent_for_pids({}), "idle");
    EXPECT_EQ(bridge->detect_agent_for_pids({0, -1}), "idle");

    BinDir bin;
    // All three names lead to the same program, so only the name a process was started under can
    // tell an agent from an ordinary child.
    bin.link("node", "/bin/sleep");
    bin.link("aider", "/bin/sleep");
    bin.link("claude", "/bin/sleep");
    // The shell starts the program in the background and stays alive in wait, so the agent is a
    // child of the pid handed to the bridge, not that pid itself.
    ProcessTree plain(R"("$0/node" 60 & wait)", bin.path());
    ProcessTree aider(R"("$0/aider" 60 & wait)", bin.path());
    ProcessTree claude(R"("$0/claude" 60 & wait)", bin.path());
    // The children start on their own time; looking before they appear could report "idle" for a
    // shell that is about to run an agent.
    ASSERT_TRUE(plain.wait_for({"node"}));
    ASSERT_TRUE(aider.wait_for({"aider"}));
    ASSERT_TRUE(claude.wait_for({"claude"}));

    EXPECT_EQ(bridge->detect_agent_for_pids({plain.pid()}), "idle");
    // The first pid with an agent decides; later ones are not looked at.
    EXPECT_EQ(bridge->detect_agent_for_pids({-1, plain.pid(), claude.pid(), aider.pid()}), "active:claude");
    EXPECT_EQ(bridge->detect_agent_for_pids({aider.pid(), claude.pid()}), "active:aider");
}

TEST_F(BridgeTest, BrowserOperationsBelongToTheUserInterface) {
    testing_support::LogCapture logs;
    EXPECT_NO_THROW(bridge->browser_navigate("any", "https://example.org"));
    const std::pair<const char*, std::function<void()>> refused[] = {
        {"eval_js", [&] { bridge->browser_eval_js("p", "1+1"); }},
        {"click_element", [&] { bridge->browser_click_element("p", "#b"); }},
        {"type_text", [&] { bridge->browser_type_text("p", "secret"); }},
        {"screenshot", [&] { bridge->browser_screenshot("p"); }},
        {"accessibility_tree", [&] { bridge->browser_get_accessibility_tree("p"); }},
    };
    // The refusal must name the UI layer, so that a caller learns where the operation belongs.
    for (const auto& [name, op] : refused) {
        const std::string message = error_of(op);
        EXPECT_TRUE(message.starts_with("Invalid operation: ")) << name << ": " << message;
        EXPECT_NE(message.find("UI layer"), std::string::npos) << name;
    }
    std::vector<std::string> lines;
    // Other modules and levels are left out, because the comparison below is for the exact list
    // and its order.
    for (const auto& r : logs.records())
        if (r.module == "kessa_bridge" && r.level == spdlog::level::info) lines.push_back(r.message);
    // Script code and typed text never reach the log.
    EXPECT_EQ(lines, (std::vector<std::string>{"browser_navigate: panel=any url=https://example.org",
                                               "browser_eval_js: panel=p",
                                               "browser_click_element: panel=p selector=#b",
                                               "browser_type_text: panel=p", "browser_screenshot: panel=p",
                                               "browser_get_accessibility_tree: panel=p"}));
    // They take no lock, so a poisoned one changes nothing for them.
    poison();
    EXPECT_NO_THROW(bridge->browser_navigate("any", "u"));
    EXPECT_EQ(bridge->detect_agent_for_pids({}), "idle");
}
