// The sandbox policy store on its own: where a switched-on policy is rooted, and what each change
// signals after its hook.
#include "kessa/app/controller/sandbox_policies.hpp"

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "kessa/app/controller/sandbox_defaults.hpp"

namespace kessa::app::controller {
namespace {

// Tries the policy store on its own: which root enabling a workspace picks, and which hooks and
// signals each change gives. The table tests make a new store for each case, so no root or policy
// carries over from the one before. Root cases compare the whole stored policy with the default
// for the expected root, by way of the tuple of ten fields built here. Hook and signal write into
// one log, so their order is compared along with their number.
auto fields(const SandboxInfoDTO& p) {
    return std::tie(p.enabled, p.rootDir, p.readOnlyPaths, p.readWritePaths, p.deniedPaths, p.allowNetwork,
                    p.maxOpenFiles, p.maxWriteBytes, p.maxCpuSeconds, p.enforcement);
}

// Only the flag and the root are set; the other fields keep the defaults of SandboxInfoDTO.
SandboxInfoDTO rootedAt(std::string root) {
    SandboxInfoDTO policy;
    policy.enabled = true;
    policy.rootDir = std::move(root);
    return policy;
}

// Each case runs its steps on workspace "W" (another workspace where it says so), then switches
// "W" on with "/folder" as the workspace's folder.
TEST(SandboxPoliciesStore, AWorkspaceSwitchedOnIsRootedWhereItsPolicyWas) {
    using Step = std::function<void(SandboxPolicies&)>;
    // This folder differs from the "/folder" of the final enable, so the returned root tells which
    // source won.
    const Step on = [](SandboxPolicies& s) { s.enable("W", "/a", "/h"); };
    const Step off = [](SandboxPolicies& s) { s.disable("W"); };
    const Step emptyRoot = [](SandboxPolicies& s) { s.adopt("W", rootedAt("")); };
    // The current policy's root comes first, then one kept from switching off, then the folder.
    // For on, off, emptyRoot, off: the first off keeps "/a", the adopted policy has no root to
    // replace it, so the last off leaves it and the final enable returns "/a".
    const struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* root;
    } cases[] = {
        {"never had one: the folder", {}, "/folder"},
        {"its own policy's root wins over the folder", {[](SandboxPolicies& s) { s.adopt("W", rootedAt("/r")); }}, "/r"},
        {"switched on again while on", {on}, "/a"},
        {"a switched-off root is reused", {on, off}, "/a"},
        {"switched off twice, the root is still kept", {on, off, off}, "/a"},
        {"switched off, on and off again", {on, off, on, off}, "/a"},
        {"an own policy without a root: the switched-off one", {on, off, emptyRoot}, "/a"},
        {"a policy without a root switched off forgets no earlier root", {on, off, emptyRoot, off}, "/a"},
        {"an own policy without a root, none switched off: the folder", {emptyRoot}, "/folder"},
        {"another workspace's root is its own",
         {[](SandboxPolicies& s) { s.enable("OTHER", "/o", "/h"); }, [](SandboxPolicies& s) { s.disable("OTHER"); }},
         "/folder"},
    };
    for (const Case& c : cases) {
        SandboxPolicies store;
        for (const Step& step : c.steps) step(store);
        // enable() returns the root it settled on, and the stored policy is then held against that
        // same root.
        EXPECT_EQ(store.enable("W", "/folder", "/h"), c.root) << c.name;
        ASSERT_NE(store.find("W"), nullptr) << c.name;
        // The tuple refers into the default policy, a temporary that lives only until this
        // comparison ends, so it must not be kept for later. The home given here has to match the
        // one given to enable().
        EXPECT_EQ(fields(*store.find("W")), fields(defaultWorkspacePolicy(c.root, "/h"))) << c.name;
        EXPECT_TRUE(store.isSandboxed("W")) << c.name;
    }
}

// What each change signals, in order with its hook; the hook already sees the change.
TEST(SandboxPoliciesStore, EveryChangeIsSignalledOnceAfterItsHook) {
    using Act = std::function<void(SandboxPolicies&, std::vector<std::string>& log)>;
    const Act nothing = [](SandboxPolicies&, auto&) {};
    const Act withPolicy = [](SandboxPolicies& s, auto&) { s.adopt("W", rootedAt("/r")); };
    const Act queueOn = [](SandboxPolicies& s, auto&) { s.enableQueue("/q", "/h"); };
    // The first action prepares the store unobserved, the second is the one under test, and an
    // empty log means that it must stay silent.
    const struct Case {
        const char* name;
        Act before;
        Act change;
        std::vector<std::string> log;
    } cases[] = {
        {"on", nothing,
         [](SandboxPolicies& s, auto& log) {
             // The hook asks the store back, so "hook /f on" shows that the policy was stored
             // before the hook ran.
             s.enable("W", "/f", "/h", [&](const std::string& root) {
                 log.push_back("hook " + root + (s.isSandboxed("W") ? " on" : " off"));
             });
         },
         {"hook /f on", "signal W"}},
        {"off", withPolicy,
         [](SandboxPolicies& s, auto& log) {
             // Disabling a workspace removes its policy before the hook runs, so find() gives null
             // here.
             s.disable("W", [&] { log.push_back(s.find("W") ? "hook kept" : "hook gone"); });
         },
         {"hook gone", "signal W"}},
        {"off without a policy", nothing,
         [](SandboxPolicies& s, auto& log) { s.disable("W", [&] { log.push_back("hook"); }); }, {"hook", "signal W"}},
        {"an edit", withPolicy, [](SandboxPolicies& s, auto&) { s.setNetwork("W", false); }, {"signal W"}},
        {"an edit without a policy", nothing,
         [](SandboxPolicies& s, auto&) {
             s.setEnforcement("W", "strict");
             s.setNetwork("W", false);
             s.allowPath("W", "/p", true);
             s.denyPath("W", "/p");
         },
         {}},
        {"announced with a policy", withPolicy, [](SandboxPolicies& s, auto&) { s.announce("W"); }, {"signal W"}},
        {"announced without one", nothing, [](SandboxPolicies& s, auto&) { s.announce("W"); }, {}},
        {"adopted", nothing, [](SandboxPolicies& s, auto&) { s.adopt("W", rootedAt("/r")); }, {}},
        {"the queue's on", nothing,
         [](SandboxPolicies& s, auto& log) {
             // The "-" root marks an absent policy: a hook that ran too early would log "hook -"
             // and not read an empty optional.
             s.enableQueue("/q", "/h", [&] { log.push_back("hook " + s.queuePolicy().value_or(rootedAt("-")).rootDir); });
         },
         {"hook /q", "signal "}},
        {"the queue's off", queueOn,
         [](SandboxPolicies& s, auto& log) {
             // Unlike a workspace's policy, the queue's outlives its disabling, with only the flag
             // to tell the difference.
             s.disableQueue([&] { log.push_back(s.queuePolicy()->enabled ? "hook on" : "hook off"); });
         },
         {"hook off", "signal "}},
        {"the queue's edits", queueOn,
         [](SandboxPolicies& s, auto&) {
             s.setQueueEnforcement(EnforcementLevelDTO::strict);
             s.setQueueNetwork(true);
         },
         {"signal ", "signal "}},
        {"the queue's edits before any policy", nothing,
         [](SandboxPolicies& s, auto&) {
             s.setQueueEnforcement(EnforcementLevelDTO::strict);
             s.setQueueNetwork(true);
         },
         {}},
    };
    for (const Case& c : cases) {
        SandboxPolicies store;
        std::vector<std::string> log;
        c.before(store, log);
        // Connected after the preparation, because the signal that enableQueue() sends in queueOn
        // would otherwise head the log.
        store.signalChanged().connect([&](const std::string& id) { log.push_back("signal " + id); });
        c.change(store, log);
        EXPECT_EQ(log, c.log) << c.name;
    }
}

TEST(SandboxPoliciesStore, TheQueuesEditsBeforeAnyPolicyMakeNone) {
    SandboxPolicies store;
    store.setQueueEnforcement(EnforcementLevelDTO::strict);
    store.setQueueNetwork(true);
    EXPECT_FALSE(store.queuePolicy().has_value());
    store.enableQueue("/q", "/h");
    EXPECT_TRUE(store.policies().empty()) << "the queue's policy is no workspace's";
}

}  // namespace
}  // namespace kessa::app::controller
