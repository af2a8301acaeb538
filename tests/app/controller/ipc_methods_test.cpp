// The control methods of the application, called as the server calls them.
#include <memory>

#include <fmt/format.h>

#include "ipc_fixture.hpp"
#include "kessa/app/controller/sandbox_defaults.hpp"
#include "kessa/core/sandbox_launcher.hpp"
#include "process_tree.hpp"
#include "verbose_logs.hpp"

namespace controller_test {
namespace {

using Json = kessa::base::json::Json;

// An error takes precedence, and the result is dereferenced only when there is none, so each
// outcome has to carry one or the other. A failed lookup reads "error -32602 Entry not found",
// which lets a single string comparison check both the code and the message.
std::string outcomeText(const RpcOutcome& o) {
    if (o.error) return "error " + std::to_string(o.error->code) + " " + o.error->message;
    return kessa::base::json::compact(o.result->toJson());
}

// Parameters start as JSON text so that numbers keep the kind the parser gives them: 1 arrives as
// an integer and 1.0 as a real. The priority cases below depend on that difference.
std::optional<AnyCodable> params(const std::string& json) { return AnyCodable::fromJson(Json::parse(json)); }

class MethodsTest : public IpcTest {
protected:
    // This goes straight to the bridge without a socket, so the confined flag is simply passed in
    // here. It defaults to false, which is an ordinary peer.
    std::string call(const std::string& method, std::optional<AnyCodable> p = std::nullopt, bool confined = false) {
        return outcomeText(bridge->handleRpcRequest(method, p, confined));
    }
};

TEST_F(MethodsTest, AnswersAsTheTableSays) {
    const auto a = bridge->createWorkspace("alpha", "/srv/a");
    // Creating a workspace makes it the active one, so calls without a usable id act on beta from
    // here on, and alpha serves as the untouched control.
    const auto b = bridge->createWorkspace("beta", "/srv/b");  // now active
    EXPECT_EQ(call("ping", params("[1]")), R"({"status":"ok"})");
    EXPECT_EQ(call("get_version"), R"({"version":"0.1.0-beta.21"})");
    EXPECT_EQ(call("workspace.list"), R"({"workspaces":[{"cwd":"/srv/a","id":")" + a.id +
                                          R"(","title":"alpha"},{"cwd":"/srv/b","id":")" + b.id +
                                          R"(","title":"beta"}]})");
    EXPECT_EQ(call("sandbox.status"), R"({"enabled":false})");

    // Clearing drops the signals of the two creations, so that the check further down sees just
    // what enabling the sandbox emits.
    calls->clear();
    EXPECT_EQ(call("sandbox.enable", params(R"({"id":5})")), R"({"ok":true})");  // a number counts as missing
    // A controller without the oversight services has nobody to ask the launcher for its plan.
    EXPECT_EQ(call("sandbox.status"), R"({"allow_network":true,"enabled":true,"enforcement":"enforcing","plan":null,)"
                                      R"("plan_error":"this program does not ask the launcher for its plan","root_dir":"/srv/b"})");
    // Alpha still has no policy, which shows that the enable call above fell back to the active
    // workspace and changed nothing else.
    EXPECT_EQ(call("sandbox.status", params(R"({"id":")" + a.id + R"("})")), R"({"enabled":false})");
    EXPECT_EQ(callTexts(), std::vector<std::string>{"sandbox " + b.id});
    const auto& event = bridge->auditLog().events().back();
    EXPECT_EQ(event.eventType, "SandboxToggle");
    EXPECT_EQ(event.severity, AuditSeverityDTO::warning);
    EXPECT_EQ(event.workspaceId, b.id);
    EXPECT_EQ(event.description, "Sandbox enabled");
    // Both sides are parsed before comparing, so the order of keys in the stored metadata does not
    // matter, unlike in the replies above.
    EXPECT_EQ(Json::parse(event.metadataJson), Json::parse(R"({"enabled":true,"root_dir":"/srv/b"})"));

    EXPECT_EQ(call("sandbox.disable", params(R"({"id":")" + b.id + R"("})")), R"({"ok":true})");
    EXPECT_EQ(call("sandbox.status"), R"({"enabled":false})");
    EXPECT_EQ(bridge->auditLog().events().back().description, "Sandbox disabled");
    EXPECT_EQ(Json::parse(bridge->auditLog().events().back().metadataJson), Json::parse(R"({"enabled":false})"));

    EXPECT_EQ(call("workspace.create"), "error -32601 Method not found: workspace.create");
    // Method names are matched with their case: "ping" is served and "Ping" is not.
    EXPECT_EQ(call("Ping"), "error -32601 Method not found: Ping");
    // The confined flag blocks switching the sandbox either way, while ping still answers the same
    // peer.
    EXPECT_EQ(call("sandbox.enable", std::nullopt, true), "error -32603 Not permitted from a sandboxed process");
    EXPECT_EQ(call("sandbox.disable", std::nullopt, true), "error -32603 Not permitted from a sandboxed process");
    EXPECT_EQ(call("ping", std::nullopt, true), R"({"status":"ok"})");
}

// An id that names no workspace (a typo, or a workspace since closed) is refused by every sandbox
// method: nothing is kept for it, nothing is recorded and the launcher is never asked to plan it.
// Without an id the active workspace is still meant.
TEST_F(MethodsTest, AnIdThatNamesNoWorkspaceIsRefused) {
    const auto open = bridge->createWorkspace("open", "/srv/open");
    const std::string closed = bridge->createWorkspace("closed", "/srv/closed").id;
    // The workspace being closed was the active one. Closing it leaves "open" active, which the
    // enable call without an id relies on at the end of this test.
    bridge->closeWorkspace(closed);
    int plansAsked = 0;
    bridge->setSandboxPlanCommand([&](const SandboxInfoDTO&, const kessa::core::LauncherSearch&) {
        ++plansAsked;
        return kessa::base::Result<kessa::core::SandboxLaunchCommand, std::string>(kessa::base::Err(std::string("none")));
    });
    calls->clear();
    // The count is taken after the setup, so the events of creating and closing workspaces are not
    // mistaken for something the refused calls recorded.
    const std::size_t events = bridge->auditLog().events().size();
    // The three ids are one that never existed, one that did, and the empty string. An empty id
    // that is sent counts as an id and is refused, whereas leaving the id out means the active
    // workspace.
    for (const std::string& id : {std::string("bogus"), closed, std::string()}) {
        for (const char* method : {"sandbox.enable", "sandbox.status", "sandbox.disable"}) {
            SCOPED_TRACE(std::string(method) + " " + id);
            EXPECT_EQ(call(method, params(Json{{"id", id}}.dump())), "error -32602 Workspace not found");
            EXPECT_FALSE(bridge->sandboxPolicies().find(id));
        }
    }
    EXPECT_EQ(callTexts(), std::vector<std::string>{});
    EXPECT_EQ(bridge->auditLog().events().size(), events);
    EXPECT_EQ(plansAsked, 0);

    EXPECT_EQ(call("sandbox.enable"), R"({"ok":true})");
    EXPECT_TRUE(bridge->sandboxPolicies().isSandboxed(open.id));
    EXPECT_EQ(Json::parse(call("sandbox.status", params(Json{{"id", open.id}}.dump()))).at("root_dir"), "/srv/open");
    // Enabling and then asking for the status costs one plan between them.
    EXPECT_EQ(plansAsked, 1);
}

// A policy reaches only the shells started after it: the reply says how the running shells, real
// processes here, stand to the policy it shows, whichever way it changed.
TEST_F(MethodsTest, TheStatusSaysWhenTheRunningShellsAreNotUnderThePolicy) {
    const auto w = bridge->createWorkspace("w", "/srv/w");
    testing_support::TempDir bin;
    // With exec, sleep takes over the pid of the shell that starts it, so the signal sent to that
    // pid ends the sleep itself. The limit of 60 seconds keeps a forgotten process from lingering.
    auto start = [&] { return std::make_unique<testing_support::ProcessTree>("exec sleep 60", bin.path()); };
    // The process must be reaped as well as killed, because until waitpid collects it a killed
    // child keeps its pid as a zombie. The bridge is not told about the end: the later counts have
    // to drop because the process is gone.
    auto end = [](std::unique_ptr<testing_support::ProcessTree>& shell) {
        ::kill(shell->pid(), SIGKILL);
        ::waitpid(shell->pid(), nullptr, 0);
        shell.reset();
    };
    // Without running shells the reply has no shell members.
    auto shells = [&] {
        // The summary reads enabled, running, confined, restart needed. For example, "true 2 1
        // true" means that the sandbox is on and two shells run, one of them confined, so a
        // restart is needed.
        const Json reply = Json::parse(call("sandbox.status"));
        if (!reply.contains("running_shells")) return reply.dump();
        return fmt::format("{} {} {} {}", reply["enabled"].dump(), reply["running_shells"].dump(),
                           reply["confined_shells"].dump(), reply["restart_needed"].dump());
    };

    auto plain = start();
    // The last argument is the policy the shell started under, and nullopt means it started
    // without one.
    bridge->shellStarted(w.id, "P1", static_cast<std::uint32_t>(plain->pid()), std::nullopt);
    // No policy is set and the shell has none, so the two agree and no restart is needed.
    EXPECT_EQ(shells(), "false 1 0 false");
    call("sandbox.enable");
    EXPECT_EQ(shells(), "true 1 0 true") << "the shell started unconfined";
    auto confined = start();
    // The shell is registered with a copy of the policy as it stands now. Later changes to the
    // stored policy leave that copy alone, which is what makes a difference detectable.
    bridge->shellStarted(w.id, "P2", static_cast<std::uint32_t>(confined->pid()), copyOf(bridge->sandboxPolicies().find(w.id)));
    // P2 matches the policy, but P1 still runs without one, and one such shell is enough to ask
    // for a restart.
    EXPECT_EQ(shells(), "true 2 1 true");
    end(plain);
    // With the unconfined shell gone, the one left runs under the current policy, so the restart
    // flag clears without any call to the bridge.
    EXPECT_EQ(shells(), "true 1 1 false");
    // The policy changes while P2 keeps its earlier copy. The shell still counts as confined, but
    // under different terms, so the restart flag returns.
    bridge->sandboxSetNetwork(w.id, false);
    EXPECT_EQ(shells(), "true 1 1 true") << "started with the network";
    // The pane's next shell takes the place of its last.
    auto again = start();
    bridge->shellStarted(w.id, "P2", static_cast<std::uint32_t>(again->pid()), copyOf(bridge->sandboxPolicies().find(w.id)));
    // The first process of P2 is still alive here, yet one shell is counted: a pane stands for its
    // latest shell only.
    EXPECT_EQ(shells(), "true 1 1 false");
    call("sandbox.disable");
    // Disabling also leaves a mismatch, since the running shell keeps the confinement it started
    // with.
    EXPECT_EQ(shells(), "false 1 1 true") << "still confined";
    end(again);
    EXPECT_EQ(shells(), R"({"enabled":false})");
}

// A method not served is logged by name only when it is one of the table: a token sent as a
// method, or a forged line, never reaches the log.
TEST_F(MethodsTest, AMethodNotServedIsLoggedWithoutTheClientsText) {
    const testing_support::VerboseLogs verbose;  // a method not served is logged as info
    // Capturing starts before the first call and ends when the text is fetched, so the comparison
    // covers the whole log of these three requests.
    testing::internal::CaptureStderr();
    EXPECT_EQ(call("sk-secret-4242"), "error -32601 Method not found: sk-secret-4242");
    // The reply returns the name unchanged, line break included. The log gets a placeholder
    // instead, so the text after the break cannot pass for a log line of its own.
    EXPECT_EQ(call("x\nkessa: forged"), "error -32601 Method not found: x\nkessa: forged");
    EXPECT_EQ(call("workspace.create"), "error -32601 Method not found: workspace.create");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kessa: IPC request for a method not served: <unknown method>\n"
              "kessa: IPC request for a method not served: <unknown method>\n"
              "kessa: IPC request for a method not served: \"workspace.create\"\n");
}

// Each submission's stored entry, or the error it got.
TEST_F(MethodsTest, SubmitReadsContentWorkspaceAndPriorityByKind) {
    // This workspace is active, so its id is what an entry gets when workspace_id is absent or not
    // a string.
    const auto w = bridge->createWorkspace("alpha", "/srv/a");
    struct Case {
        std::string params;
        std::string expected;  // "content|workspace|priority" of the new entry, or the error
    };
    const std::string missing = "error -32602 Missing or empty 'content' parameter";
    // Content must be a string with something besides blanks, and it is stored untrimmed. A
    // workspace_id string is kept as given: "W" names no workspace here. Priority must be an
    // integer that fits 32 bits, otherwise it becomes 0 and the submission still succeeds:
    // 2147483647 is kept, while 2147483648, one more, gives 0, as do "3" and 1.0.
    const std::vector<Case> cases{
        {R"(["task"])", missing},
        {R"({})", missing},
        {R"({"content":7})", missing},
        {"{\"content\":\" \\t\u3000\u00a0 \"}", missing},  // spaces and tabs only, Zs included
        {R"({"content":"\n"})", "\n|" + w.id + "|0"},              // a line break is content
        {R"({"content":"  lead","workspace_id":"W","priority":-5})", "  lead|W|-5"},
        {R"({"content":"a","workspace_id":9,"priority":"3"})", "a|" + w.id + "|0"},
        {R"({"content":"a","priority":1.0})", "a|" + w.id + "|0"},
        {R"({"content":"a","priority":2147483647})", "a|" + w.id + "|2147483647"},
        {R"({"content":"a","priority":-2147483648})", "a|" + w.id + "|-2147483648"},
        {R"({"content":"a","priority":2147483648})", "a|" + w.id + "|0"},
        {R"({"content":"a","priority":-2147483649})", "a|" + w.id + "|0"},
        {R"({"content":"a","priority":18446744073709551616})", "a|" + w.id + "|0"},
    };
    for (const auto& c : cases) {
        // The size is read anew for each case because accepted entries stay in the queue. A
        // refusal must leave it as it was, and a success must add exactly one.
        const std::size_t before = bridge->queue().entries().size();
        const RpcOutcome outcome = bridge->handleRpcRequest("agent_queue.submit", params(c.params), false);
        std::string got;
        if (outcome.error) {
            got = outcomeText(outcome);
            EXPECT_EQ(bridge->queue().entries().size(), before) << c.params;
        } else {
            // This has to stop the test on failure, because back() is the new entry only if one
            // was added.
            ASSERT_EQ(bridge->queue().entries().size(), before + 1) << c.params;
            const auto& entry = bridge->queue().entries().back();
            // The reply gives the same id under two keys, and the queries accept either key.
            EXPECT_EQ(outcomeText(outcome), R"({"entry_id":")" + entry.id + R"(","id":")" + entry.id + R"(","status":"queued"})");
            got = entry.content + "|" + entry.workspaceId.value_or("") + "|" + std::to_string(entry.priority);
        }
        EXPECT_EQ(got, c.expected) << c.params;
    }
}

TEST_F(MethodsTest, QueueQueriesAndCancelFindEntriesByIdElseEntryId) {
    std::string longContent;
    // Each character takes three bytes in UTF-8, so the text has 120 characters, 240 code points
    // and 360 bytes. Cutting at 100 of anything but characters would give a different preview from
    // the one built below.
    for (int i = 0; i < 120; ++i) longContent += "e\u0301";  // 120 characters of two code points each
    const std::string first = bridge->queueSubmit("one", std::nullopt, 0);
    const std::string second = bridge->queueSubmit(longContent, std::nullopt, 0);
    std::string preview;
    for (int i = 0; i < 100; ++i) preview += "e\u0301";
    const std::string firstObject = R"({"content_preview":"one","id":")" + first + R"(","status":"queued"})";

    // The parameters are ignored, even an array, and the entries come in the order they were
    // submitted.
    EXPECT_EQ(call("agent_queue.list", params("[]")),
              R"({"entries":[)" + firstObject + R"(,{"content_preview":")" + preview + R"(","id":")" + second +
                  R"(","status":"queued"}]})");

    const std::string missingId = "error -32602 Missing 'id' parameter";
    // A string id decides alone: "nope" is not found even though entry_id would match. An id of
    // another kind counts as absent, so 5 falls through to entry_id, and with neither usable the
    // parameter is reported missing.
    const std::vector<std::pair<std::string, std::string>> statusCases{
        {R"({"id":")" + first + R"("})", firstObject},
        {R"({"entry_id":")" + first + R"("})", firstObject},
        {R"({"id":5,"entry_id":")" + first + R"("})", firstObject},
        {R"({"id":"nope","entry_id":")" + first + R"("})", "error -32602 Entry not found"},
        {R"({"id":"nope"})", "error -32602 Entry not found"},
        {R"({"id":5})", missingId},
        {R"([")" + first + R"("])", missingId},
    };
    for (const auto& [p, expected] : statusCases) EXPECT_EQ(call("agent_queue.status", params(p)), expected) << p;

    // Cancelling an unknown entry is an ordinary answer of false, but leaving out the id
    // altogether is an error.
    EXPECT_EQ(call("agent_queue.cancel", params(R"({"entry_id":"nope"})")), R"({"cancelled":false})");
    EXPECT_EQ(call("agent_queue.cancel"), missingId);
    calls->clear();
    EXPECT_EQ(call("agent_queue.cancel", params(R"({"entry_id":")" + first + R"("})")), R"({"cancelled":true})");
    EXPECT_EQ(callTexts(), std::vector<std::string>{"queue"});
    // A cancelled entry stays in the queue and can still be looked up, with its new status.
    EXPECT_EQ(call("agent_queue.status", params(R"({"id":")" + first + R"("})")),
              R"({"content_preview":"one","id":")" + first + R"(","status":"cancelled"})");
}

TEST_F(MethodsTest, AConfinedPeerMayReadTheQueueButNotSubmit) {
    EXPECT_EQ(call("agent_queue.submit", params(R"({"content":"escape"})"), true),
              "error -32603 Not permitted from a sandboxed process");
    // The refusal comes before anything is stored.
    EXPECT_TRUE(bridge->queue().entries().empty());
    EXPECT_EQ(call("agent_queue.list", std::nullopt, true), R"({"entries":[]})");
    // The answer is false because no entry has this id, not a refusal: a confined peer may call
    // cancel.
    EXPECT_EQ(call("agent_queue.cancel", params(R"({"id":"x"})"), true), R"({"cancelled":false})");
}

TEST_F(MethodsTest, WithoutAWorkspaceTheSandboxMethodsActOnTheEmptyId) {
    EXPECT_EQ(call("sandbox.enable"), R"({"ok":true})");
    // With no active workspace to fall back on, the policy is kept under the empty string.
    const auto policy = bridge->sandboxPolicies().find("");
    ASSERT_TRUE(policy);
    // There is no workspace folder to take as the root, so the home folder is used.
    EXPECT_EQ(policy->rootDir, home.path().string());
    EXPECT_EQ(call("sandbox.disable"), R"({"ok":true})");
    EXPECT_FALSE(bridge->sandboxPolicies().find(""));
}

TEST_F(MethodsTest, TheDefaultWorkspacePolicyHoldsTheListsInOrder) {
    const auto p = defaultWorkspacePolicy("/w", "/h");
    // The counts catch an entry added or dropped anywhere in a list, and the indexed checks pin
    // the places of a few entries. Changing a default list means updating both.
    EXPECT_EQ(p.readOnlyPaths.size(), 18u);
    EXPECT_EQ(p.readWritePaths, (std::vector<std::string>{"/w", "/dev", "/tmp", "/private/tmp", "/h/.config",
                                                          "/h/.cache", "/h/.claude", "/h/.claude.json", "/h/.codex"}));
    EXPECT_EQ(p.deniedPaths.size(), 27u);  // the agent's login is not denied
    // The home folder as a whole is readable. The writable and denied lists then name particular
    // paths inside it.
    EXPECT_EQ(p.readOnlyPaths[5], "/h");
    EXPECT_EQ(p.readOnlyPaths.back(), "/h/.local");
    EXPECT_EQ(p.deniedPaths.front(), "/h/.ssh");
    EXPECT_EQ(p.deniedPaths[23], "/h/.terraform.d/credentials.tfrc.json");
    EXPECT_EQ(p.deniedPaths.back(), "/h/Library/Cookies");
    EXPECT_EQ(p.maxOpenFiles, 1024u);
    // This is 1 GiB, 1024 * 1024 * 1024 bytes.
    EXPECT_EQ(p.maxWriteBytes, 1073741824u);
    EXPECT_EQ(p.maxCpuSeconds, 600u);
    EXPECT_TRUE(p.allowNetwork);
    EXPECT_EQ(p.enforcement, EnforcementLevelDTO::enforcing);
}

TEST(AnyCodable, NumbersAreIntegersOrDoublesAndKindsCompareStrictly) {
    // The value is 2^64 - 1, too large for a signed 64-bit integer, so it becomes a real. The next
    // one, 2^63 - 1, is the largest that still fits.
    EXPECT_EQ(AnyCodable::fromJson(Json::parse("18446744073709551615")).kind(), AnyCodable::Kind::real);
    EXPECT_EQ(AnyCodable::fromJson(Json::parse("9223372036854775807")).kind(), AnyCodable::Kind::integer);
    // Equal numbers of different kinds are not equal, and the last check shows that this also
    // holds inside an array.
    EXPECT_FALSE(AnyCodable(std::int64_t{1}) == AnyCodable(1.0));
    EXPECT_TRUE(AnyCodable::fromJson(Json::parse(R"({"a":[1,2.5,null]})")) ==
                AnyCodable(AnyCodable::Object{{"a", AnyCodable::Array{1, 2.5, AnyCodable()}}}));
    EXPECT_FALSE(AnyCodable::fromJson(Json::parse("[1]")) == AnyCodable::fromJson(Json::parse("[1.0]")));
}

}  // namespace
}  // namespace controller_test
