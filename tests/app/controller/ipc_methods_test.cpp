// The control methods of the application, called as the server calls them.
#include "ipc_fixture.hpp"
#include "kessa/app/controller/sandbox_defaults.hpp"

namespace controller_test {
namespace {

using Json = kessa::base::json::Json;

std::string outcomeText(const RpcOutcome& o) {
    if (o.error) return "error " + std::to_string(o.error->code) + " " + o.error->message;
    return kessa::base::json::compact(o.result->toJson());
}

std::optional<AnyCodable> params(const std::string& json) { return AnyCodable::fromJson(Json::parse(json)); }

class MethodsTest : public IpcTest {
protected:
    std::string call(const std::string& method, std::optional<AnyCodable> p = std::nullopt, bool confined = false) {
        return outcomeText(CoreBridgeTestAccess::handleRpc(*bridge, method, p, confined));
    }
};

TEST_F(MethodsTest, AnswersAsTheTableSays) {
    const auto a = bridge->createWorkspace("alpha", "/srv/a");
    const auto b = bridge->createWorkspace("beta", "/srv/b");  // now active
    EXPECT_EQ(call("ping", params("[1]")), R"({"status":"ok"})");
    EXPECT_EQ(call("get_version"), R"({"version":"0.1.0-beta.21"})");
    EXPECT_EQ(call("workspace.list"), R"({"workspaces":[{"cwd":"/srv/a","id":")" + a.id +
                                          R"(","title":"alpha"},{"cwd":"/srv/b","id":")" + b.id +
                                          R"(","title":"beta"}]})");
    EXPECT_EQ(call("sandbox.status"), R"({"enabled":false})");

    calls->clear();
    EXPECT_EQ(call("sandbox.enable", params(R"({"id":5})")), R"({"ok":true})");  // a number counts as missing
    EXPECT_EQ(call("sandbox.status"), R"({"allow_network":true,"enabled":true,"enforcement":"enforcing","root_dir":"/srv/b"})");
    EXPECT_EQ(call("sandbox.status", params(R"({"id":")" + a.id + R"("})")), R"({"enabled":false})");
    EXPECT_EQ(callTexts(), std::vector<std::string>{"workspaceListChanged"});
    const auto& event = bridge->auditEvents().back();
    EXPECT_EQ(event.eventType, "SandboxToggle");
    EXPECT_EQ(event.severity, AuditSeverityDTO::warning);
    EXPECT_EQ(event.workspaceId, b.id);
    EXPECT_EQ(event.description, "Sandbox enabled");
    EXPECT_EQ(Json::parse(event.metadataJson), Json::parse(R"({"enabled":true,"root_dir":"/srv/b"})"));

    EXPECT_EQ(call("sandbox.disable", params(R"({"id":")" + b.id + R"("})")), R"({"ok":true})");
    EXPECT_EQ(call("sandbox.status"), R"({"enabled":false})");
    EXPECT_EQ(bridge->auditEvents().back().description, "Sandbox disabled");
    EXPECT_EQ(Json::parse(bridge->auditEvents().back().metadataJson), Json::parse(R"({"enabled":false})"));

    EXPECT_EQ(call("workspace.create"), "error -32601 Method not found: workspace.create");
    EXPECT_EQ(call("Ping"), "error -32601 Method not found: Ping");
    EXPECT_EQ(call("sandbox.enable", std::nullopt, true), "error -32603 Not permitted from a sandboxed process");
    EXPECT_EQ(call("sandbox.disable", std::nullopt, true), "error -32603 Not permitted from a sandboxed process");
    EXPECT_EQ(call("ping", std::nullopt, true), R"({"status":"ok"})");
}

TEST_F(MethodsTest, WithoutAWorkspaceTheSandboxMethodsActOnTheEmptyId) {
    EXPECT_EQ(call("sandbox.enable"), R"({"ok":true})");
    const auto policy = bridge->sandboxStatus("");
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->rootDir, home.path().string());
    EXPECT_EQ(call("sandbox.disable"), R"({"ok":true})");
    EXPECT_FALSE(bridge->sandboxStatus(""));
}

TEST_F(MethodsTest, TheDefaultWorkspacePolicyHoldsTheListsInOrder) {
    const auto p = defaultWorkspacePolicy("/w", "/h");
    EXPECT_EQ(p.readOnlyPaths.size(), 18u);
    EXPECT_EQ(p.readWritePaths, (std::vector<std::string>{"/w", "/dev", "/tmp", "/private/tmp", "/h/.config",
                                                          "/h/.cache", "/h/.claude", "/h/.claude.json", "/h/.codex"}));
    EXPECT_EQ(p.deniedPaths.size(), 28u);
    EXPECT_EQ(p.readOnlyPaths[5], "/h");
    EXPECT_EQ(p.readOnlyPaths.back(), "/h/.local");
    EXPECT_EQ(p.deniedPaths.front(), "/h/.ssh");
    EXPECT_EQ(p.deniedPaths[23], "/h/.terraform.d/credentials.tfrc.json");
    EXPECT_EQ(p.deniedPaths.back(), "/h/Library/Cookies");
    EXPECT_EQ(p.maxOpenFiles, 1024u);
    EXPECT_EQ(p.maxWriteBytes, 1073741824u);
    EXPECT_EQ(p.maxCpuSeconds, 600u);
    EXPECT_TRUE(p.allowNetwork);
    EXPECT_EQ(p.enforcement, EnforcementLevelDTO::enforcing);
}

TEST(AnyCodable, NumbersAreIntegersOrDoublesAndKindsCompareStrictly) {
    EXPECT_EQ(AnyCodable::fromJson(Json::parse("18446744073709551615")).kind(), AnyCodable::Kind::real);
    EXPECT_EQ(AnyCodable::fromJson(Json::parse("9223372036854775807")).kind(), AnyCodable::Kind::integer);
    EXPECT_FALSE(AnyCodable(std::int64_t{1}) == AnyCodable(1.0));
    EXPECT_TRUE(AnyCodable::fromJson(Json::parse(R"({"a":[1,2.5,null]})")) ==
                AnyCodable(AnyCodable::Object{{"a", AnyCodable::Array{1, 2.5, AnyCodable()}}}));
    EXPECT_FALSE(AnyCodable::fromJson(Json::parse("[1]")) == AnyCodable::fromJson(Json::parse("[1.0]")));
}

}  // namespace
}  // namespace controller_test
