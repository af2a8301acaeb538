// The facade's request handler behind the server: the exact reply lines a raw client reads.
#include <gtest/gtest.h>

#include <regex>

#include "server_fixture.hpp"

using namespace ipc_testing;

namespace {

// Sends JSON-RPC requests one at a time over a raw connection and compares the reply lines byte
// for byte, key order and final newline included. Requests are assembled by pasting: the method
// gets its quotes here, while params and id must arrive as finished JSON, so a string id brings
// its own quotes.
std::string request(const std::string& method, const std::string& params, const std::string& id) {
    return R"({"jsonrpc":"2.0","method":")" + method + R"(","params":)" + params + R"(,"id":)" + id + "}\n";
}

}  // namespace

TEST_F(ServerTest, RepliesOfTheFacadesHandler) {
    start();
    auto c = connect();
    auto ask = [&](const std::string& line) {
        EXPECT_TRUE(c->send(line));
        // A missing reply becomes a visible placeholder, so the comparison fails with a readable
        // message.
        return c->read_line().value_or("<nothing>");
    };

    EXPECT_EQ(ask(request("ping", "[1,2]", "1")), pong(1));
    EXPECT_EQ(ask(request("get_version", "{}", "\"v\"")),
              R"({"jsonrpc":"2.0","result":{"version":"0.1.0-beta.21"},"id":"v"})" "\n");

    const std::string created = ask(request("workspace.create", R"({"cwd":"/srv/a","title":"Alpha"})", "2"));
    // The matches point into created, which therefore has to be a named string that outlives them.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(created, m, std::regex(R"re(\{"jsonrpc":"2.0","result":\{"id":"([0-9a-f-]{36})"\},"id":2\}\n)re")))
        << created;
    const std::string id = m[1];
    EXPECT_EQ(ask(request("workspace.list", "{}", "3")),
              R"({"jsonrpc":"2.0","result":[{"cwd":"/srv/a","id":")" + id + R"(","title":"Alpha"}],"id":3})" "\n");

    EXPECT_EQ(ask(request("sandbox.status", "{}", "4")),
              R"({"jsonrpc":"2.0","error":{"code":-32603,"message":"Method SandboxStatus not yet implemented in bridge IPC"},"id":4})" "\n");
    EXPECT_EQ(ask(request("browser.open", "{}", "5")),
              R"x({"jsonrpc":"2.0","error":{"code":-32603,"message":"Method requires UI layer (not available via bridge IPC)"},"id":5})x" "\n");
    // Differs from the served "ping" only in its capital, which shows that method names are
    // case-sensitive.
    EXPECT_EQ(ask(request("Ping", "{}", "\"x\"")),
              R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: Ping"},"id":"x"})" "\n");
    EXPECT_EQ(ask(request("agent_queue.submit", "{}", "6")),
              R"({"jsonrpc":"2.0","error":{"code":-32602,"message":"Missing 'content' parameter"},"id":6})" "\n");
}
