/*
 * Sends hand-built requests to the handler from build_bridge_rpc_handler and compares the replies
 * with exact JSON, while the bridge facade reads and changes the same state from the other side.
 * Because both share one state, a workspace made through either must be seen by the other. Replies
 * are mostly compared as encoded text, so key order and error wording are part of what is checked.
 * Where UI notifications matter, a callback log is attached before the requests and inspected
 * after them. The closing tests poison the lock, make a callback fail and drop the facade, then
 * check what the handler still answers.
 */
#include <gtest/gtest.h>

#include "bridge_fixture.hpp"
#include "kessa/bridge/rpc_handler.hpp"
#include "kessa/protocol/wire.hpp"

using namespace kessa;
using namespace kessa::bridge;
using base::json::Json;
using bridge_test::BridgeTest;
using bridge_test::kUnknownId;
using bridge_test::upper;
using Calls = std::vector<std::string>;

namespace {

// The result is pasted in unescaped, so it must already be JSON with its keys in the order the
// encoder writes them. The id is fixed at 1 to match the requests made by call.
std::string ok(const std::string& result) { return R"({"jsonrpc":"2.0","result":)" + result + R"(,"id":1})"; }
// The message is not escaped either, so this suits messages without quotes or backslashes. For
// example, err(-32602, "Invalid UUID") ends in "error":{"code":-32602,"message":"Invalid
// UUID"},"id":1}.
std::string err(int code, const std::string& message) {
    return R"({"jsonrpc":"2.0","error":{"code":)" + std::to_string(code) + R"(,"message":")" + message +
           R"("},"id":1})";
}

// Puts a handler over the state of the inherited bridge. Tests use call when the whole reply line
// matters, and result when they need to pick values out of a successful reply.
class HandlerTest : public BridgeTest {
protected:
    // The reply line (without its line feed) to a request with id 1.
    std::string call(const std::string& method, const std::string& params = "{}") {
        // Parsing the parameters from text lets a case send any JSON type, such as [1,2] or null,
        // and not just an object.
        return protocol::encode(handler(protocol::RpcRequest{"2.0", method, Json::parse(params), Json(1)}));
    }
    // An error reply is recorded as a test failure together with its full text and then turned
    // into a null value, so the optional is not read while empty. EXPECT is needed here because
    // the ASSERT macros cannot be used in a function that returns a value.
    Json result(const std::string& method, const std::string& params = "{}") {
        auto reply = handler(protocol::RpcRequest{"2.0", method, Json::parse(params), Json(1)});
        EXPECT_TRUE(reply.result()) << method << " " << params << ": " << protocol::encode(reply);
        return reply.result().value_or(Json());
    }

    // This initializer runs right after the base class constructor and before SetUp, so bridge
    // must already exist when the BridgeTest constructor ends.
    RpcHandler handler = build_bridge_rpc_handler(bridge->shared_state());
};

}  // namespace

// Covers replies that can be given with no workspaces and an empty queue. It also fixes the three
// kinds of failure: -32601 for an unknown name, -32602 for bad parameters, and -32603 for a known
// method that cannot be served here.
TEST_F(HandlerTest, AnswersThatNeedNoState) {
    const std::string ui = "Method requires UI layer (not available via bridge IPC)";
    // Names match exactly, so "Ping" and "ping " with a trailing space are unknown. An id of the
    // wrong type, such as 5, counts as missing, while a string that is no UUID is reported as
    // invalid. A well-formed id that matches nothing gives ok false for select and cancel, but an
    // error for status.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"ping", "{}", ok(R"({"pong":true})")},
        {"ping", "[1,2]", ok(R"({"pong":true})")},
        {"get_version", "null", ok(R"({"version":"0.1.0-beta.21"})")},
        {"Ping", "{}", err(-32601, "Method not found: Ping")},
        {"ping ", "{}", err(-32601, "Method not found: ping ")},
        {"workspace.destroy", "{}", err(-32601, "Method not found: workspace.destroy")},
        {"browser.open", R"({"url":"x"})", err(-32603, ui)},
        {"browser.navigate", "{}", err(-32603, ui)},
        {"browser.eval_js", "{}", err(-32603, ui)},
        {"browser.get_accessibility_tree", "{}", err(-32603, ui)},
        {"browser.click_element", "{}", err(-32603, ui)},
        {"browser.type_text", "{}", err(-32603, ui)},
        {"browser.screenshot", "{}", err(-32603, ui)},
        {"terminal.screenshot", "{}", err(-32603, ui)},
        {"sandbox.status", "{}", err(-32603, "Method SandboxStatus not yet implemented in bridge IPC")},
        {"workspace.close", "{}", err(-32603, "Method WorkspaceClose not yet implemented in bridge IPC")},
        {"audit.set_sensitive_policy", "{}",
         err(-32603, "Method AuditSetSensitivePolicy not yet implemented in bridge IPC")},
        {"workspace.list", "{}", ok("[]")},
        {"notification.list", R"({"limit":20})", ok("[]")},
        {"agent_queue.list", "{}", ok("[]")},
        {"audit.list", R"({"limit":50,"severity":null})", ok("[]")},
        {"workspace.select", "{}", err(-32602, "Missing 'id' parameter")},
        {"workspace.select", R"({"id":5})", err(-32602, "Missing 'id' parameter")},
        {"workspace.select", R"({"index":"1"})", err(-32602, "Missing 'id' parameter")},
        {"workspace.select", R"({"id":"abc"})", err(-32602, "Invalid UUID")},
        {"workspace.select", R"({"id":")" + kUnknownId + R"("})", ok(R"({"ok":false})")},
        {"workspace.select", R"({"index":0})", ok(R"({"ok":false})")},
        {"workspace.create", R"({"title":"t","cwd":"/tmp\u0000/etc"})",
         err(-32602, "Workspace folder contains a NUL character")},
        {"agent_queue.submit", "{}", err(-32602, "Missing 'content' parameter")},
        {"agent_queue.submit", R"(["content"])", err(-32602, "Missing 'content' parameter")},
        {"agent_queue.cancel", "{}", err(-32602, "Missing 'id' parameter")},
        {"agent_queue.cancel", R"({"entry_id":"x"})", err(-32602, "Invalid UUID")},
        {"agent_queue.cancel", R"({"entry_id":")" + kUnknownId + R"("})", ok(R"({"ok":false})")},
        {"agent_queue.status", R"({"id":7})", err(-32602, "Missing 'id' parameter")},
        {"agent_queue.status", R"({"entry_id":")" + kUnknownId + R"("})", err(-32602, "Entry not found")},
    };
    auto calls = record_calls();
    for (const auto& [method, params, expected] : cases) EXPECT_EQ(call(method, params), expected) << method << " " << params;
    // No request in the table may notify the UI, and the workspace.create refused for its NUL
    // character must not leave a workspace behind.
    EXPECT_TRUE(calls->calls.empty());
    EXPECT_TRUE(bridge->list_workspaces().empty());
}

// A string id comes back as a string, and a request without an id is answered with null. The
// version "1.0" does not change the answer: the unknown method is still what gets reported.
TEST_F(HandlerTest, EchoesTheIdAsItCame) {
    using protocol::RpcRequest;
    EXPECT_EQ(protocol::encode(handler(RpcRequest{"2.0", "ping", nullptr, Json("x")})),
              R"({"jsonrpc":"2.0","result":{"pong":true},"id":"x"})");
    EXPECT_EQ(protocol::encode(handler(RpcRequest{"1.0", "nope", nullptr, std::nullopt})),
              R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: nope"},"id":null})");
}

// A title that is null, absent or not a string becomes "New". A cwd that is null or absent becomes
// the home folder, with /tmp as the fallback when HOME cannot be used.
TEST_F(HandlerTest, CreateDefaultsToNewInTheHomeFolder) {
    auto calls = record_calls();
    const std::string first = result("workspace.create", R"({"title":null,"cwd":null})")["id"];
    const std::string second = result("workspace.create", R"({"title":"T","cwd":"/w"})")["id"];
    // The handler was built while HOME was set, so the /tmp result below shows that the variable
    // is looked up at creation time and not remembered.
    home.unset("HOME");
    const std::string third = result("workspace.create", R"({"title":7})")["id"];
    // The byte 0xff cannot occur in UTF-8, so this folder name could not be written into a JSON
    // reply.
    home.set("HOME", "/home/\xff");
    result("workspace.create");

    const Json list = result("workspace.list");
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0], Json({{"cwd", home.path().string()}, {"id", first}, {"title", "New"}}));
    EXPECT_EQ(list[1], Json({{"cwd", "/w"}, {"id", second}, {"title", "T"}}));
    EXPECT_EQ(list[2], Json({{"cwd", "/tmp"}, {"id", third}, {"title", "New"}}));  // HOME unset
    EXPECT_EQ(list[3]["cwd"], "/tmp");                                              // HOME not UTF-8
    EXPECT_EQ(bridge->active_workspace()->id, result("workspace.list")[3]["id"]);
    // Four creations with two callbacks apiece make 8. The list change is announced before the
    // switch to the new workspace, so a UI can know the workspace before it is told to show it.
    ASSERT_EQ(calls->calls.size(), 8u);
    EXPECT_EQ(Calls(calls->calls.begin(), calls->calls.begin() + 2),
              (Calls{"workspace_list_changed()", "workspace_changed(" + first + ")"}));
}

// With a at index 0 and b at index 1, b starts out active because it was created last. Selecting a
// first therefore makes a visible change.
TEST_F(HandlerTest, SelectByIdOrByTheClientsIndex) {
    const auto a = bridge->create_workspace("a", "/a");
    const auto b = bridge->create_workspace("b", "/b");
    auto calls = record_calls();

    // The upper-case id still finds the workspace, but the callback receives the client's
    // spelling, as the expected log at the end shows.
    EXPECT_EQ(call("workspace.select", R"({"id":")" + upper(a.id) + R"("})"), ok(R"({"ok":true})"));
    EXPECT_EQ(bridge->active_workspace()->id, a.id);
    EXPECT_EQ(call("workspace.select", R"({"id":")" + kUnknownId + R"("})"), ok(R"({"ok":false})"));
    EXPECT_EQ(bridge->active_workspace()->id, a.id);
    EXPECT_EQ(call("workspace.select", R"({"index":1})"), ok(R"({"ok":true})"));
    EXPECT_EQ(bridge->active_workspace()->id, b.id);
    // Index 2 is the first one past the two workspaces. The last value is 2^64 - 1, which would
    // turn into -1 if it were squeezed into a signed 64-bit integer. All three must answer ok
    // false without moving the selection.
    for (const char* out_of_range : {R"({"index":2})", R"({"index":-1})", R"({"index":18446744073709551615})"})
        EXPECT_EQ(call("workspace.select", out_of_range), ok(R"({"ok":false})")) << out_of_range;
    EXPECT_EQ(call("workspace.select", R"({"id":")" + a.id + R"(","index":1})"), ok(R"({"ok":true})"));  // id wins
    EXPECT_EQ(bridge->active_workspace()->id, a.id);
    // Three successful selections give three entries; the unknown id and the bad indexes add none.
    EXPECT_EQ(calls->calls, (Calls{"workspace_changed(" + upper(a.id) + ")", "workspace_changed(" + b.id + ")",
                                   "workspace_changed(" + a.id + ")"}));
}

TEST_F(HandlerTest, NotificationsOfTheActiveWorkspaceOnly) {
    const auto a = bridge->create_workspace("a", "/a");
    bridge->create_workspace("b", "/b");
    // Filling the state directly gives both workspaces two notifications, whichever is active. The
    // workspace title is put in front, so "b" and "one" make "bone" and the origin can be read
    // from the reply.
    peek([&](BridgeState& s) {
        for (auto& w : s.workspace_manager.workspaces())
            for (const char* title : {"one", "two"})
                w.notifications.add(core::Notification{base::Uuid::random(), base::Uuid::random(), w.title + title,
                                                       "body", core::Urgency::Low, {}, false});
    });
    // The request names a, yet the answer holds the notifications of b, the active workspace: the
    // workspace_id parameter does not choose.
    EXPECT_EQ(call("notification.list", R"({"workspace_id":")" + a.id + R"("})"),
              ok(R"([{"body":"body","title":"bone"},{"body":"body","title":"btwo"}])"));
}

// Optional parameters that make no sense are dropped instead of refusing the submission; content
// is the one that must be present.
TEST_F(HandlerTest, SubmitTakesWhatTheClientSendsAndReportsNoCompletion) {
    const auto ws = bridge->create_workspace("a", "/a");
    auto calls = record_calls();
    // Empty content is accepted, unlike missing content. The new id is returned under both id and
    // entry_id, with the same value.
    const auto submitted = result("agent_queue.submit", R"({"content":"","workspace_id":null,"priority":0,"depends_on":null})");
    const std::string first = submitted["id"];
    EXPECT_EQ(submitted["entry_id"], first);
    const std::string second = result("agent_queue.submit", R"({"content":"x","workspace_id":")" + upper(ws.id) +
                                                                R"(","priority":7,"depends_on":")" + first + R"("})")["id"];
    // Neither "nope" is a UUID, so both references end up unset, while the negative priority is
    // kept as it is.
    const std::string third =
        result("agent_queue.submit", R"({"content":"y","workspace_id":"nope","priority":-5,"depends_on":"nope"})")["id"];
    // 4294967296 is 2^32; this priority and the string "9" below both end as 0.
    const std::string fourth = result("agent_queue.submit", R"({"content":"z","priority":4294967296})")["id"];
    const std::string fifth = result("agent_queue.submit", R"({"content":"w","priority":"9"})")["id"];

    // Dereferences the status without a check, so it may be used only with ids that were really
    // submitted.
    auto entry = [&](const std::string& id) { return *bridge->queue_status(id); };
    EXPECT_EQ(entry(first).content, "");
    EXPECT_EQ(entry(second).workspace_id, ws.id);
    EXPECT_EQ(entry(second).priority, 7);
    EXPECT_EQ(entry(second).depends_on, first);
    EXPECT_EQ(entry(third).workspace_id, std::nullopt);
    EXPECT_EQ(entry(third).priority, -5);
    EXPECT_EQ(entry(third).depends_on, std::nullopt);
    EXPECT_EQ(entry(fourth).priority, 0);
    EXPECT_EQ(entry(fifth).priority, 0);

    // The second submission is listed first because its priority 7 beats 0, -5, 0 and 0.
    EXPECT_EQ(result("agent_queue.list")[0], Json::parse(R"({"content":"x","id":")" + second + R"(","status":"Queued"})"));
    EXPECT_EQ(result("agent_queue.list").size(), 5u);
    EXPECT_TRUE(calls->calls.empty());
    // Submitting through the handler writes no audit event, whereas the facade's own queue_submit
    // does.
    EXPECT_TRUE(bridge->list_audit_events(std::nullopt).empty());
}

TEST_F(HandlerTest, StatusAndCancelByEitherName) {
    const std::string root = bridge->queue_submit("root", std::nullopt, 0);
    const std::string child = bridge->queue_submit_with_depends("child", std::nullopt, 0, root);
    EXPECT_EQ(call("agent_queue.status", R"({"entry_id":")" + root + R"("})"),
              ok(R"({"content":"root","id":")" + root + R"(","status":"Queued"})"));
    // Lookup ignores the letter case of the id, and the reply gives the id in its stored spelling.
    EXPECT_EQ(call("agent_queue.status", R"({"id":")" + upper(root) + R"("})"),
              ok(R"({"content":"root","id":")" + root + R"(","status":"Queued"})"));
    auto calls = record_calls();
    EXPECT_EQ(call("agent_queue.cancel", R"({"entry_id":")" + root + R"("})"), ok(R"({"ok":true})"));
    EXPECT_EQ(result("agent_queue.status", R"({"id":")" + root + R"("})")["status"], "Cancelled");
    // The child depends on root, so cancelling root makes the child fail without a request of its
    // own.
    EXPECT_EQ(result("agent_queue.status", R"({"id":")" + child + R"("})")["status"], "Failed");
    EXPECT_TRUE(calls->calls.empty());
    EXPECT_EQ(bridge->list_audit_events(std::nullopt).size(), 2u);  // only the facade's two submits
}

TEST_F(HandlerTest, ConfigAndAuditAsTheFacadeHoldsThem) {
    // The quotes inside the value check that it reaches the client unchanged after JSON encoding.
    bridge->config_set("zz-key", "v \"q\"");
    Json config = result("get_config");
    EXPECT_EQ(config.size(), bridge->config_all().size());
    for (const auto& e : bridge->config_all()) EXPECT_EQ(config[e.key], e.value);

    bridge->queue_submit("t", std::nullopt, 0);
    // Clearing removes the event of the submission but records itself, which is why exactly one
    // event is left.
    bridge->clear_audit_log();
    Json events = result("audit.list");
    ASSERT_EQ(events.size(), 1u);
    const auto listed = bridge->list_audit_events(std::nullopt).at(0);
    EXPECT_EQ(events[0], Json({{"description", listed.description},
                               {"event_type", "Custom(\"AuditCleared\")"},
                               {"severity", "Critical"},
                               {"timestamp", listed.timestamp}}));
    EXPECT_TRUE(listed.timestamp.ends_with("+00:00"));
}

// Fixes the order of checks: a missing parameter is reported before the lock is tried, but a
// malformed id after it. So "abc", which gives "Invalid UUID" on a healthy state, gives "Lock
// poisoned" here.
TEST_F(HandlerTest, PoisonedLockIsAnsweredAfterTheParameterCheck) {
    const auto ws = bridge->create_workspace("a", "/a");
    // The workspace has to be created first, since the facade also refuses to work once the lock
    // is poisoned.
    poison();
    const std::string poisoned = err(-32603, "Lock poisoned");
    const std::pair<std::string, std::string> locked[] = {
        {"get_config", "{}"},
        {"workspace.list", "{}"},
        {"workspace.create", "{}"},
        {"workspace.select", R"({"id":"abc"})"},
        {"workspace.select", R"({"index":0})"},
        {"notification.list", "{}"},
        {"agent_queue.submit", R"({"content":"c"})"},
        {"agent_queue.list", "{}"},
        {"agent_queue.status", R"({"id":"abc"})"},
        {"agent_queue.cancel", R"({"entry_id":"abc"})"},
        {"audit.list", "{}"},
    };
    for (const auto& [method, params] : locked) EXPECT_EQ(call(method, params), poisoned) << method;
    EXPECT_EQ(call("workspace.select", "{}"), err(-32602, "Missing 'id' parameter"));
    EXPECT_EQ(call("agent_queue.submit", "{}"), err(-32602, "Missing 'content' parameter"));
    EXPECT_EQ(call("ping"), ok(R"({"pong":true})"));
    // Still one workspace and no queue entry: the refused create and submit changed nothing.
    peek([](BridgeState& s) {
        EXPECT_EQ(s.workspace_manager.workspaces().size(), 1u);
        EXPECT_TRUE(s.queue.entries().empty());
    });
}

// The argument to record_calls makes workspace_changed the callback that fails. The exception must
// become an error reply and not escape from the handler.
TEST_F(HandlerTest, FailingCallbackPoisonsWithoutReachingTheServer) {
    auto calls = record_calls("workspace_changed");
    EXPECT_EQ(call("workspace.create"), err(-32603, "Lock poisoned"));
    // The list change went through and the failing call was logged as well, which makes two.
    EXPECT_EQ(calls->calls.size(), 2u);
    EXPECT_TRUE(bridge->shared_state()->poisoned());
    EXPECT_EQ(bridge_test::error_of([&] { bridge->create_workspace("b", "/b"); }), bridge_test::kPoisoned);
    EXPECT_EQ(call("workspace.list"), err(-32603, "Lock poisoned"));
}

TEST_F(HandlerTest, HandlerKeepsTheStateAlive) {
    bridge->create_workspace("kept", "/k");
    // Destroying the facade leaves the handler as an owner of the shared state, so it can still
    // list the workspace.
    bridge.reset();
    EXPECT_EQ(result("workspace.list")[0]["title"], "kept");
}
