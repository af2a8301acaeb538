/*
 * Exercises the sandbox policy that the facade keeps for each workspace, from switching it on and
 * editing it to building the command that starts a confined shell. Edits address a workspace by id
 * and can be read back with sandbox_status. Expected values are built with the core policy
 * functions, so the facade has to agree with them field by field. Callers must tell three outcomes
 * apart: an exception, an empty optional and a call that quietly does nothing.
 */
#include <gtest/gtest.h>

#include "bridge_fixture.hpp"
#include "kessa/core/sandbox_command.hpp"

using namespace kessa;
using namespace kessa::bridge;
using bridge_test::BridgeTest;
using bridge_test::error_of;
using bridge_test::kUnknownId;

// Enabling a policy that is off starts afresh from the workspace folder, so edits made beforehand
// are lost. Enabling one that is already on must keep its edits.
TEST_F(BridgeTest, EnableReplacesAnOffPolicyAndKeepsAnOnOne) {
    const auto ws = bridge->create_workspace("a", "/work/a");
    const auto id = ws.id;
    EXPECT_FALSE(bridge->sandbox_status(id)->enabled);
    bridge->sandbox_deny_path(id, "/extra");
    bridge->sandbox_set_network(id, false);

    bridge->sandbox_enable(id);
    SandboxInfo on = *bridge->sandbox_status(id);
    // Comparing the whole info with a fresh policy shows that nothing set while it was off
    // survives, neither the denied path nor the network setting.
    EXPECT_EQ(on, sandbox_to_info([] {
                  auto p = core::SandboxPolicy::confined_to("/work/a");
                  p.enabled = true;
                  return p;
              }()));
    EXPECT_EQ(on.root_dir, "/work/a");
    EXPECT_TRUE(std::find(on.denied_paths.begin(), on.denied_paths.end(), "/extra") == on.denied_paths.end());

    bridge->sandbox_allow_path(id, "/data", true);
    bridge->sandbox_allow_path(id, "/ro", false);
    // Adding the same path twice is intended: duplicates are not merged, so the count below is 2.
    bridge->sandbox_allow_path(id, "/ro", false);
    bridge->sandbox_set_enforcement(id, BridgeEnforcementLevel::Strict);
    bridge->sandbox_enable(id);  // already on: kept
    SandboxInfo kept = *bridge->sandbox_status(id);
    EXPECT_EQ(kept.read_write_paths.back(), "/data");
    EXPECT_EQ(std::count(kept.read_only_paths.begin(), kept.read_only_paths.end(), "/ro"), 2);
    EXPECT_EQ(kept.enforcement, BridgeEnforcementLevel::Strict);

    bridge->sandbox_disable(id);
    SandboxInfo off = *bridge->sandbox_status(id);
    EXPECT_FALSE(off.enabled);
    // Flipping the one field that should differ lets a single comparison cover all the others.
    off.enabled = true;
    EXPECT_EQ(off, kept);  // everything else stays
}

// Workspace b is active because it was created last, so enabling a shows that the id decides.
TEST_F(BridgeTest, PolicyOfAnyWorkspaceNotOnlyTheActiveOne) {
    const auto a = bridge->create_workspace("a", "/a");
    bridge->create_workspace("b", "/b");
    bridge->sandbox_enable(a.id);
    EXPECT_TRUE(bridge->sandbox_status(a.id)->enabled);
}

// Unknown and malformed ids are treated alike by status, which returns nothing, and by disable,
// which ignores them. The operations in the table throw, with a different message for each case.
TEST_F(BridgeTest, SandboxIdsAndUnknownWorkspaces) {
    auto calls = record_calls();
    const std::function<void(const std::string&)> throwing[] = {
        [&](const std::string& id) { bridge->sandbox_enable(id); },
        [&](const std::string& id) { bridge->sandbox_allow_path(id, "/p", true); },
        [&](const std::string& id) { bridge->sandbox_deny_path(id, "/p"); },
        [&](const std::string& id) { bridge->sandbox_set_network(id, true); },
        [&](const std::string& id) { bridge->sandbox_set_enforcement(id, BridgeEnforcementLevel::Permissive); },
    };
    for (const auto& op : throwing) {
        EXPECT_EQ(error_of([&] { op(kUnknownId); }), "Workspace not found");
        EXPECT_TRUE(error_of([&] { op("x"); }).starts_with("Invalid operation: Invalid UUID: "));
    }
    EXPECT_EQ(bridge->sandbox_status(kUnknownId), std::nullopt);
    EXPECT_EQ(bridge->sandbox_status("x"), std::nullopt);
    bridge->sandbox_disable(kUnknownId);
    bridge->sandbox_disable("x");
    EXPECT_TRUE(calls->calls.empty());
}

TEST_F(BridgeTest, SandboxPathsMustBeAbsoluteAndPrintable) {
    const auto id = bridge->create_workspace("a", "/a").id;
    // The line break case would otherwise add a rule of its own to the profile. The explicit
    // length 4 keeps the NUL and the b after it in the string. The bytes C2 85 are UTF-8 for the
    // control character U+0085, so looking for bytes below 0x20 would not be enough.
    const std::pair<std::string, std::string> refused[] = {
        {"relative/dir", "Invalid operation: Sandbox path must be absolute: relative/dir"},
        {"", "Invalid operation: Sandbox path must be absolute: "},
        {"~/x", "Invalid operation: Sandbox path must be absolute: ~/x"},
        {"/a\n(allow default)", "Invalid operation: Sandbox path contains control characters"},
        {std::string("/a\0b", 4), "Invalid operation: Sandbox path contains control characters"},
        {"/a\x7f", "Invalid operation: Sandbox path contains control characters"},
        {"/a\xC2\x85", "Invalid operation: Sandbox path contains control characters"},
    };
    for (const auto& [path, message] : refused) {
        EXPECT_EQ(error_of([&] { bridge->sandbox_allow_path(id, path, false); }), message);
        EXPECT_EQ(error_of([&] { bridge->sandbox_deny_path(id, path); }), message);
    }
    // Gives the starting size, so that the check below can show that exactly one read-only path
    // was added.
    const auto untouched = bridge->sandbox_status(id);
    // Quotes, parentheses, semicolons and non-ASCII letters are fine: the profile quotes them.
    const std::string odd = "/data/\"q\" (x); \xC3\xA9";
    bridge->sandbox_allow_path(id, odd, false);
    bridge->sandbox_deny_path(id, odd);
    auto now = *bridge->sandbox_status(id);
    EXPECT_EQ(now.read_only_paths.size(), untouched->read_only_paths.size() + 1);
    EXPECT_EQ(now.read_only_paths.back(), odd);
    EXPECT_EQ(now.denied_paths.back(), odd);
}

TEST_F(BridgeTest, SandboxCommandOnlyForAnEnabledPolicy) {
    const auto id = bridge->create_workspace("a", home.path().string()).id;
    // A new workspace has its policy off, so it gets no command, just as an unknown or malformed
    // id does.
    EXPECT_EQ(bridge->sandbox_get_command(id, "/bin/bash"), std::nullopt);
    EXPECT_EQ(bridge->sandbox_get_command(kUnknownId, "/bin/bash"), std::nullopt);
    EXPECT_EQ(bridge->sandbox_get_command("x", "/bin/bash"), std::nullopt);

    bridge->sandbox_enable(id);
    bridge->sandbox_set_enforcement(id, BridgeEnforcementLevel::Permissive);
    auto cmd = bridge->sandbox_get_command(id, "/bin/bash");
    ASSERT_TRUE(cmd);  // the launcher is built beside this test program
    EXPECT_EQ(std::filesystem::path(cmd->executable).filename(), "kessa-sandbox-exec");
    EXPECT_EQ(cmd->args, (std::vector<std::string>{"/bin/bash", "-l"}));
    // Rebuilds the same policy in core. Equal environments mean the facade passed on the folder
    // and the enforcement level.
    auto policy = core::SandboxPolicy::confined_to(home.path());
    policy.enabled = true;
    policy.enforcement = core::EnforcementLevel::Permissive;
    const auto expected = core::generate_sandbox_command(policy, "/bin/bash").value().value();
    EXPECT_EQ(cmd->extra_env, expected.extra_env);
    // A shell path with a NUL would start a program named by its first part: no command at all.
    EXPECT_EQ(bridge->sandbox_get_command(id, std::string("/bin/bash\0-evil", 15)), std::nullopt);
}
