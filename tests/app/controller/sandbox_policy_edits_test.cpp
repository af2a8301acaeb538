// The sandbox policy edits and the queue policy switch, on a real main loop.
#include <gtest/gtest.h>

#include "controller_fixture.hpp"
#include "kessa/app/controller/sandbox_defaults.hpp"
#include "kessa/base/json.hpp"
#include "verbose_logs.hpp"

namespace controller_test {
namespace {

// Drives the sandbox edits and switches through the bridge and compares three results: the stored
// policy, the audit events and the recorded signals. A test that needs a ready policy calls
// store(), which also marks where the audit log stands and empties the recorded calls, so that
// later checks see only what follows. Tests that never call it skip just the launch event. Edits
// change the policy and signal without an audit event, while switching on or off records one as
// well.
class SandboxPolicyEdits : public ControllerTest {
protected:
    // A stored policy with one entry in each list, so that every change shows.
    static SandboxInfoDTO small() {
        // The limits stay unset. Permissive differs from the enforcing level that unknown text
        // falls back to, so the fallback shows as a change, and network starts on because the edit
        // tested turns it off.
        SandboxInfoDTO p;
        p.enabled = true;
        p.rootDir = "/w";
        p.readOnlyPaths = {"/ro"};
        p.readWritePaths = {"/w"};
        p.deniedPaths = {"/d"};
        p.allowNetwork = true;
        p.enforcement = EnforcementLevelDTO::permissive;
        return p;
    }
    // A new workspace holding `policy`, as a sandbox restart makes one; the events and the
    // signals of its creation are not counted.
    std::string store(SandboxInfoDTO policy) {
        const std::string id = bridge->createWorkspace("w", "/w", std::move(policy)).id;
        // Taken after the creation, whose own events would otherwise count as new: with n events
        // in the log by now, newEvents() starts at index n.
        setUpEvents = bridge->auditLog().events().size();
        calls->clear();
        return id;
    }
    // at() throws for an id without a policy, so tests that expect none ask find() instead.
    const SandboxInfoDTO& policy(const std::string& id) const { return bridge->sandboxPolicies().policies().at(id); }
    // The events after "AppLaunched" and the set-up's.
    std::vector<AuditEventInfoDTO> newEvents() const {
        // Each call builds a new vector, so a reference to one of its elements is good only within
        // the same statement. The mark must not exceed the log's length: after a new SetUp() it
        // has to be 1 or be taken again by store().
        return {bridge->auditLog().events().begin() + static_cast<std::ptrdiff_t>(setUpEvents), bridge->auditLog().events().end()};
    }
    std::size_t setUpEvents = 1;
};

TEST_F(SandboxPolicyEdits, EnforcementFromText) {
    // The text is matched exactly, case and spaces included: "Strict" and "strict " both miss and
    // become enforcing.
    const std::pair<const char*, EnforcementLevelDTO> cases[] = {
        {"permissive", EnforcementLevelDTO::permissive}, {"strict", EnforcementLevelDTO::strict},
        {"enforcing", EnforcementLevelDTO::enforcing},   {"Strict", EnforcementLevelDTO::enforcing},
        {"PERMISSIVE", EnforcementLevelDTO::enforcing},  {"strict ", EnforcementLevelDTO::enforcing},
        {"", EnforcementLevelDTO::enforcing},
    };
    onMainLoop([&] {
        for (const auto& [text, expected] : cases) {
            // A new workspace for each text, so each starts from permissive and not from the
            // previous result.
            const std::string ws = store(small());
            bridge->sandboxSetEnforcement(ws, text);
            EXPECT_EQ(policy(ws).enforcement, expected) << '"' << text << '"';
        }
    });
}

TEST_F(SandboxPolicyEdits, EditsChangeOnlyTheirFieldAndSignalTheirPolicy) {
    // The edit goes through the bridge, while the expected change is made by hand on a copy of
    // small(), so the fields an edit must leave alone are compared with their starting values.
    struct Case {
        const char* name;
        std::function<void(CoreBridge&, const std::string& ws)> edit;
        std::function<void(SandboxInfoDTO&)> expected;  // applied to small()
        std::size_t signals;  // of the workspace's policy
    } cases[] = {
        {"network off", [](CoreBridge& b, const std::string& ws) { b.sandboxSetNetwork(ws, false); },
         [](SandboxInfoDTO& p) { p.allowNetwork = false; }, 1},
        {"a read-only path", [](CoreBridge& b, const std::string& ws) { b.sandboxAllowPath(ws, "/data", false); },
         [](SandboxInfoDTO& p) { p.readOnlyPaths.push_back("/data"); }, 1},
        {"a writable path", [](CoreBridge& b, const std::string& ws) { b.sandboxAllowPath(ws, "/out", true); },
         [](SandboxInfoDTO& p) { p.readWritePaths.push_back("/out"); }, 1},
        {"the same path allowed twice is stored twice",
         [](CoreBridge& b, const std::string& ws) {
             // small() already holds "/ro", so two more calls make three entries: paths are
             // appended with no search for duplicates.
             b.sandboxAllowPath(ws, "/ro", false);
             b.sandboxAllowPath(ws, "/ro", false);
         },
         [](SandboxInfoDTO& p) { p.readOnlyPaths = {"/ro", "/ro", "/ro"}; }, 2},
        {"a denied path, twice",
         [](CoreBridge& b, const std::string& ws) {
             // Denied paths are appended the same way: "/d" joins the "/d" already there, "/e"
             // follows, and each call signals, duplicate or not.
             b.sandboxDenyPath(ws, "/d");
             b.sandboxDenyPath(ws, "/e");
         },
         [](SandboxInfoDTO& p) { p.deniedPaths = {"/d", "/d", "/e"}; }, 2},
        {"another workspace's id", [](CoreBridge& b, const std::string&) { b.sandboxDenyPath("OTHER", "/x"); },
         [](SandboxInfoDTO&) {}, 0},
    };
    for (const auto& c : cases) {
        // Set up anew for each case, because the check for exactly one policy would count those
        // left by earlier cases.
        SetUp();
        onMainLoop([&] {
            const std::string ws = store(small());
            c.edit(*bridge, ws);
            SandboxInfoDTO expected = small();
            c.expected(expected);
            const auto& got = policy(ws);
            EXPECT_EQ(got.readOnlyPaths, expected.readOnlyPaths) << c.name;
            EXPECT_EQ(got.readWritePaths, expected.readWritePaths) << c.name;
            EXPECT_EQ(got.deniedPaths, expected.deniedPaths) << c.name;
            EXPECT_EQ(got.allowNetwork, expected.allowNetwork) << c.name;
            EXPECT_EQ(got.enforcement, expected.enforcement) << c.name;
            EXPECT_EQ(bridge->sandboxPolicies().policies().size(), 1u) << c.name << ": no policy is made for an edit";
            EXPECT_TRUE(newEvents().empty()) << c.name;
            // Builds as many equal entries as signals are expected: 2 gives the workspace's line
            // twice, 0 an empty list. A signal for another id fails here too.
            EXPECT_EQ(callTexts(), std::vector<std::string>(c.signals, "sandbox " + ws)) << c.name;
        });
    }
}

TEST_F(SandboxPolicyEdits, WithoutAPolicyNothingIsStoredOrSandboxed) {
    onMainLoop([&] {
        bridge->sandboxSetEnforcement("WS", "strict");
        bridge->sandboxSetNetwork("WS", false);
        bridge->sandboxAllowPath("WS", "/p", true);
        bridge->sandboxDenyPath("WS", "/p");
        EXPECT_TRUE(bridge->sandboxPolicies().policies().empty());
        EXPECT_FALSE(bridge->sandboxPolicies().isSandboxed("WS"));
        EXPECT_TRUE(newEvents().empty());
        EXPECT_TRUE(calls->empty());

        EXPECT_TRUE(bridge->sandboxPolicies().isSandboxed(store(small())));
        // isSandboxed() needs both a stored policy and its enabled flag; being stored is not
        // enough.
        auto off = small();
        off.enabled = false;
        EXPECT_FALSE(bridge->sandboxPolicies().isSandboxed(store(off))) << "a stored but disabled policy";
    });
}

// Checks one switch event field by field. The id and the timestamp differ between runs, so only
// their form is tested, and the panel and the agent must be absent.
void expectToggle(const AuditEventInfoDTO& e, const char* eventType, const std::string& workspaceId,
                  const char* description, const std::string& metadata) {
    EXPECT_EQ(e.eventType, eventType);
    EXPECT_EQ(e.severity, AuditSeverityDTO::warning);
    EXPECT_EQ(e.workspaceId, workspaceId);
    EXPECT_EQ(e.panelId, std::nullopt);
    EXPECT_EQ(e.agentName, std::nullopt);
    EXPECT_EQ(e.description, description);
    EXPECT_TRUE(isUpperUuid(e.id)) << e.id;
    EXPECT_TRUE(isWholeSecondUtc(e.timestamp)) << e.timestamp;
    // Key order is not fixed.
    EXPECT_EQ(kessa::base::json::Json::parse(e.metadataJson), kessa::base::json::Json::parse(metadata));
}

void expectQueueToggle(const AuditEventInfoDTO& e, const char* description, const std::string& metadata) {
    expectToggle(e, "QueueSandboxToggle", "", description, metadata);
}

TEST_F(SandboxPolicyEdits, QueueDisableBeforeAnyEnableStoresABlankDisabledPolicy) {
    onMainLoop([&] {
        EXPECT_FALSE(bridge->sandboxPolicies().queuePolicy().has_value()) << "absent at start";
        // There is nothing to switch off yet, but the call still stores a policy, records an event
        // and signals.
        bridge->queueSandboxDisable();
        ASSERT_TRUE(bridge->sandboxPolicies().queuePolicy().has_value());
        const auto& p = *bridge->sandboxPolicies().queuePolicy();
        EXPECT_FALSE(p.enabled);
        EXPECT_EQ(p.rootDir, "");
        EXPECT_TRUE(p.readOnlyPaths.empty() && p.readWritePaths.empty() && p.deniedPaths.empty());
        EXPECT_TRUE(p.allowNetwork);
        EXPECT_FALSE(p.maxOpenFiles || p.maxWriteBytes || p.maxCpuSeconds);
        EXPECT_EQ(p.enforcement, EnforcementLevelDTO::enforcing);
        ASSERT_EQ(newEvents().size(), 1u);
        expectQueueToggle(newEvents()[0], "Queue sandbox disabled", R"({"enabled":false})");

        // A later enable replaces it whole.
        bridge->queueSandboxEnable();
        const std::string root = home.path().string() + "/kessa-tasks";
        // Computed from the root and the home folder, so the expected lists follow whatever home
        // the test runs in.
        const auto expected = defaultSandboxLists(root, home.path().string());
        const auto& q = *bridge->sandboxPolicies().queuePolicy();
        EXPECT_TRUE(q.enabled);
        EXPECT_EQ(q.rootDir, root);
        EXPECT_EQ(q.readOnlyPaths, expected.readOnly);
        EXPECT_EQ(q.readWritePaths, expected.readWrite);
        EXPECT_EQ(q.deniedPaths, expected.denied);
        EXPECT_FALSE(q.allowNetwork) << "a queue task gets no network unless the user switches it on";
        EXPECT_EQ(q.maxOpenFiles, 1024u);
        EXPECT_EQ(q.maxWriteBytes, 1073741824u);
        EXPECT_EQ(q.maxCpuSeconds, 600u);
        EXPECT_EQ(q.enforcement, EnforcementLevelDTO::enforcing);
        ASSERT_EQ(newEvents().size(), 2u);
        // The root is pasted in unescaped, so "/h/kessa-tasks" gives
        // {"enabled":true,"root_dir":"/h/kessa-tasks"}. This holds while the path has no quote or
        // backslash in it.
        expectQueueToggle(newEvents()[1], "Queue sandbox enabled", R"({"enabled":true,"root_dir":")" + root + "\"}");
        EXPECT_EQ(callTexts(), (std::vector<std::string>{"sandbox ", "sandbox "})) << "the queue's own policy, no workspace's";
    });
}

TEST_F(SandboxPolicyEdits, QueueEnableResetsPanelEditsAndDisableKeepsThem) {
    onMainLoop([&] {
        bridge->queueSandboxEnable();
        // Both values differ from what an enable sets, enforcing and no network, so the later
        // checks can tell kept from reset.
        bridge->setQueueSandboxEnforcement(EnforcementLevelDTO::strict);
        bridge->setQueueSandboxAllowNetwork(true);
        bridge->queueSandboxDisable();
        // The checks on this reference come before the next enable, which may overwrite the policy
        // it refers to.
        const auto& kept = *bridge->sandboxPolicies().queuePolicy();
        EXPECT_FALSE(kept.enabled);
        EXPECT_EQ(kept.enforcement, EnforcementLevelDTO::strict);
        EXPECT_TRUE(kept.allowNetwork);
        // The default list is still there: disabling an existing policy clears its flag and does
        // not put a blank one in its place.
        EXPECT_EQ(kept.deniedPaths.size(), 27u);

        bridge->queueSandboxEnable();
        const auto& fresh = *bridge->sandboxPolicies().queuePolicy();
        EXPECT_TRUE(fresh.enabled);
        EXPECT_EQ(fresh.enforcement, EnforcementLevelDTO::enforcing);
        EXPECT_FALSE(fresh.allowNetwork);
        // Enable, disable and enable make three events; the two panel edits between them add none.
        EXPECT_EQ(eventTypes(), (std::vector<std::string>{"AppLaunched", "QueueSandboxToggle", "QueueSandboxToggle",
                                                          "QueueSandboxToggle"}));
    });
}

TEST_F(SandboxPolicyEdits, QueueRootFromTheConfiguration) {
    // A configured folder becomes the root as it stands, with no "kessa-tasks" added.
    const std::pair<const char*, const char*> cases[] = {{"/srv/tasks", "/srv/tasks"}, {"", ""}};
    for (const auto& [configured, root] : cases) {
        SetUp();
        onMainLoop([&] {
            // Has to come before the enable, which takes the folder into the policy it builds.
            bridge->setConfigValue("queue-working-dir", configured);
            bridge->queueSandboxEnable();
            const auto& q = *bridge->sandboxPolicies().queuePolicy();
            EXPECT_EQ(q.rootDir, root) << '"' << configured << '"';
            EXPECT_EQ(q.readWritePaths.front(), root) << "the root heads the read-write list";
            expectQueueToggle(newEvents().back(), "Queue sandbox enabled",
                              std::string(R"({"enabled":true,"root_dir":")") + root + "\"}");
        });
    }
}

TEST_F(SandboxPolicyEdits, TheHomeFolderLosesItsTrailingSlashes) {
    // Every trailing slash goes, but a lone "/" stays, since stripping it would leave no path.
    const std::pair<std::string, std::string> cases[] = {
        {"/home/jo", "/home/jo"}, {"/home/jo/", "/home/jo"}, {"/home/jo//", "/home/jo"}, {"/", "/"}};
    for (const auto& [set, expected] : cases) {
        home.set("HOME", set);
        EXPECT_EQ(sandboxHome(), expected) << set;
    }
    // Set before the enable, which builds its paths from it: "/home/jo/" becomes "/home/jo" and
    // the root "/home/jo/kessa-tasks". Unstripped, the joined paths would hold a double slash.
    home.set("HOME", "/home/jo/");
    onMainLoop([&] {
        bridge->queueSandboxEnable();
        const auto& q = *bridge->sandboxPolicies().queuePolicy();
        EXPECT_EQ(q.rootDir, "/home/jo/kessa-tasks");
        // The position counts as well: the home folder is the sixth read-only entry.
        EXPECT_EQ(q.readOnlyPaths[5], "/home/jo");
        EXPECT_EQ(q.deniedPaths.front(), "/home/jo/.ssh");
    });
}

TEST_F(SandboxPolicyEdits, TheWorkspaceSwitch) {
    onMainLoop([&] {
        const std::string H = home.path().string();
        // An unknown id still gets a policy, rooted at the home folder.
        bridge->sandboxEnable("NOPE");
        ASSERT_NE(bridge->sandboxPolicies().find("NOPE"), nullptr);
        EXPECT_EQ(bridge->sandboxPolicies().find("NOPE")->rootDir, H);
        EXPECT_TRUE(bridge->sandboxPolicies().isSandboxed("NOPE"));
        expectToggle(newEvents().back(), "SandboxToggle", "NOPE", "Sandbox enabled", R"({"enabled":true,"root_dir":")" + H + "\"}");
        EXPECT_EQ(callTexts(), std::vector<std::string>{"sandbox NOPE"});

        // A second enable resets every edit to the defaults of the workspace's folder.
        auto ws = bridge->createWorkspace("p", "/srv/p");
        bridge->sandboxEnable(ws.id);
        bridge->sandboxAllowPath(ws.id, "/data", true);
        bridge->sandboxDenyPath(ws.id, "/srv/p/secret");
        bridge->sandboxSetEnforcement(ws.id, "strict");
        bridge->sandboxSetNetwork(ws.id, false);
        // The workspace is still on, so its root "/srv/p" stays while the four edits above are
        // lost.
        bridge->sandboxEnable(ws.id);
        const auto fresh = *bridge->sandboxPolicies().find(ws.id);
        const auto expected = defaultWorkspacePolicy("/srv/p", H);
        EXPECT_EQ(fresh.readOnlyPaths, expected.readOnlyPaths);
        EXPECT_EQ(fresh.readWritePaths, expected.readWritePaths);
        EXPECT_EQ(fresh.deniedPaths, expected.deniedPaths);
        EXPECT_EQ(fresh.enforcement, EnforcementLevelDTO::enforcing);
        // A workspace gets network by default, unlike a queue task.
        EXPECT_TRUE(fresh.allowNetwork);

        // Disabling removes the policy; with none to remove it still records and reports.
        calls->clear();
        // The same id twice: the first round removes the policy, the second finds none and must
        // still give the same event and signal.
        for (const std::string& id : {ws.id, ws.id}) {
            bridge->sandboxDisable(id);
            EXPECT_EQ(bridge->sandboxPolicies().find(id), nullptr);
            EXPECT_FALSE(bridge->sandboxPolicies().isSandboxed(id));
            expectToggle(newEvents().back(), "SandboxToggle", id, "Sandbox disabled", R"({"enabled":false})");
        }
        EXPECT_EQ(callTexts(), (std::vector<std::string>{"sandbox " + ws.id, "sandbox " + ws.id}));
    });
}

// A closed workspace leaves nothing of its sandbox behind: its plan goes with its policy.
TEST_F(SandboxPolicyEdits, ClosingAWorkspaceDropsItsPlan) {
    onMainLoop([&] {
        const auto ws = bridge->createWorkspace("p", "/srv/p");
        const auto other = bridge->createWorkspace("q", "/srv/q");
        for (const auto* id : {&ws.id, &other.id}) bridge->sandboxEnable(*id);
        // Stops the test if there is no plan, because the null check after closing would then
        // prove nothing.
        ASSERT_NE(bridge->sandboxPolicies().plan(ws.id), nullptr) << "enabling asks for the plan";
        ASSERT_TRUE(bridge->closeWorkspace(ws.id));
        EXPECT_EQ(bridge->sandboxPolicies().plan(ws.id), nullptr);
        EXPECT_EQ(bridge->sandboxPolicies().find(ws.id), nullptr);
        EXPECT_NE(bridge->sandboxPolicies().plan(other.id), nullptr) << "the other workspace keeps its own";
    });
}

// Enabling writes one diagnostic line naming the id and the root, for a known and an unknown id;
// both are the client's text, quoted so that they can neither end the line nor reach a terminal.
TEST_F(SandboxPolicyEdits, EnableWritesItsLogLine) {
    // Declared first, so that info lines are on before the bridge is used and until the log has
    // been read.
    const testing_support::VerboseLogs verbose;  // an info line
    onMainLoop([&] {
        // The hex escape ends at "[", which is no hex digit, so the folder holds one escape byte
        // followed by "[2J".
        auto ws = bridge->createWorkspace("p", "/srv/p\x1b[2J");
        // Capturing starts after the creation, so output from that step cannot mix with the two
        // lines compared.
        testing::internal::CaptureStderr();
        bridge->sandboxEnable(ws.id);
        bridge->sandboxEnable("NOPE\nkessa: forged");
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log, "kessa: sandboxEnable called for workspace \"" + ws.id + "\", cwd=\"/srv/p\\u{1b}[2J\"\n" +
                           "kessa: sandboxEnable called for workspace \"NOPE\\nkessa: forged\", cwd=\"" +
                           home.path().string() + "\"\n");
    });
}

}  // namespace
}  // namespace controller_test
