// The line rules of the application's control socket, byte for byte on a real socket.
#include "ipc_fixture.hpp"

namespace controller_test {
namespace {

using namespace std::chrono_literals;

struct LineCase {
    std::string name;
    std::vector<std::string> parts;  // sent with a pause between them
    std::string replies;             // everything the server sends before it closes
};

TEST_F(IpcTest, EveryLineRuleGivesItsReplyBytes) {
    start();
    const std::string home_dir = home.path().string();
    const std::string n1 = bridge->createWorkspace("n1", home_dir).id;
    const std::string n2 = bridge->createWorkspace("n2", home_dir).id;
    const std::string u = bridge->createWorkspace("u", home_dir).id;
    const std::string enabled =
        R"({"allow_network":true,"enabled":true,"enforcement":"enforcing","plan":null,)"
        R"("plan_error":"this program does not ask the launcher for its plan","root_dir":")" + home_dir + R"("})";
    const std::vector<LineCase> cases = {
        {"pipelined", {pingRequest("1") + pingRequest("2")}, pong("1") + pong("2")},
        {"split", {R"({"jsonrpc":"2.0","me)", R"(thod":"ping","id":3})" "\n"}, pong("3")},
        {"blank", {"\n" + pingRequest("4")}, pong("4")},
        {"space separators and tabs only", {"\xC2\xA0\t \xE3\x80\x80\n" + pingRequest("5")}, pong("5")},
        {"space separators around a request", {"\xE2\x80\x83\t" R"({"jsonrpc":"2.0","method":"ping","id":6})" " \t\n"},
         pong("6")},
        {"carriage return only", {"\r\n"}, kParseErrorReply},
        {"invalid UTF-8, then a request", {"\xFF\xFE{}\n" + pingRequest("8")}, pong("8")},
        {"string id", {pingRequest(R"("abc")")}, pong(R"("abc")")},
        {"boolean id", {pingRequest("true")}, pong("true")},
        {"negative id", {pingRequest("-9")}, pong("-9")},
        {"largest int64 id", {pingRequest("9223372036854775807")}, pong("9223372036854775807")},
        {"id past int64 is a double", {pingRequest("18446744073709551615")}, pong("1.8446744073709552e+19")},
        {"fraction id", {pingRequest("2.5")}, pong("2.5")},
        {"array id", {pingRequest(R"([1,{"a":null}])")}, pong(R"([1,{"a":null}])")},
        {"object id", {pingRequest(R"({"k":"v"})")}, pong(R"({"k":"v"})")},
        {"no id and null id run silently",
         {R"({"jsonrpc":"2.0","method":"sandbox.enable","params":{"id":")" + n1 + R"("}})" "\n"
          R"({"jsonrpc":"2.0","method":"sandbox.enable","params":{"id":")" + n2 + R"("},"id":null})" "\n" +
          request("sandbox.status", "1", R"({"id":")" + n1 + R"("})") +
          request("sandbox.status", "2", R"({"id":")" + n2 + R"("})")},
         okReply(enabled, "1") + okReply(enabled, "2")},
        {"unterminated last line", {pingRequest("1") + R"({"jsonrpc":"2.0","method":"ping","id":2})"}, pong("1")},
        {"not JSON", {"my-secret-token\n"}, kParseErrorReply},
        {"an array", {"[" + pingRequest("1").substr(0, pingRequest("1").size() - 1) + "]\n"}, kParseErrorReply},
        {"a string", {"\"ping\"\n"}, kParseErrorReply},
        {"empty object", {"{}\n"}, kParseErrorReply},
        {"no jsonrpc", {R"({"method":"ping","id":1})" "\n"}, kParseErrorReply},
        {"jsonrpc not a string", {R"({"jsonrpc":2,"method":"ping","id":1})" "\n"}, kParseErrorReply},
        {"no method", {R"({"jsonrpc":"2.0","id":1})" "\n"}, kParseErrorReply},
        {"method not a string", {R"({"jsonrpc":"2.0","method":5,"id":1})" "\n"}, kParseErrorReply},
        {"repeated member", {R"({"jsonrpc":"2.0","method":"ping","id":1,"id":2})" "\n"}, kParseErrorReply},
        {"text after the object", {R"({"jsonrpc":"2.0","method":"ping","id":1} x)" "\n"}, kParseErrorReply},
        {"any jsonrpc text", {R"({"jsonrpc":"1.0","method":"ping","id":1})" "\n"}, pong("1")},
        {"string params", {request("ping", "1", R"("s")")}, pong("1")},
        {"number params", {request("ping", "2", "5")}, pong("2")},
        {"array params", {request("ping", "3", "[1,2]")}, pong("3")},
        {"null params", {request("ping", "4", "null")}, pong("4")},
        {"no params", {R"({"jsonrpc":"2.0","method":"ping","id":5})" "\n"}, pong("5")},
        {"unknown method", {request("workspace.create", "1")}, errorReply(-32601, "Method not found: workspace.create", "1")},
        {"method names are case-sensitive", {request("PING", "2")}, errorReply(-32601, "Method not found: PING", "2")},
    };
    for (const auto& c : cases) EXPECT_EQ(exchange(c.parts), c.replies) << c.name;
    // Nothing of an unterminated line ran.
    EXPECT_EQ(exchange({R"({"jsonrpc":"2.0","method":"sandbox.enable","params":{"id":")" + u + R"("},"id":1})"}), "");
    EXPECT_FALSE(bridge->sandboxPolicies().find(u));
}

TEST_F(IpcTest, ALineOverSixteenMebibytesClosesTheConnection) {
    start();
    bool closed = false;
    std::string after;
    whileServing([&] {
        RawClient client(socketPath);
        client.send(std::string(16 * 1024 * 1024 + 1, 'x'));  // fails once the server has closed
        closed = client.closed_within();
        RawClient next(socketPath);
        next.send(pingRequest("2"));
        after += next.read_line().value_or("<nothing>");
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(after, pong("2"));
}

// The main loop never waits for a peer: one that sends without reading holds up nobody else,
// and still gets every reply in order once it reads.
TEST_F(IpcTest, APeerThatDoesNotReadHoldsUpNobody) {
    start();
    constexpr int kRequests = 40000;  // replies far past the socket buffers and the unsent cap
    std::string other;
    int inOrder = 0;
    whileServing([&] {
        RawClient slow(socketPath);
        std::thread writer([&] {
            std::string all;
            for (int i = 1; i <= kRequests; ++i) all += pingRequest(std::to_string(i));
            slow.send(all);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        RawClient quick(socketPath);
        quick.send(pingRequest("77"));
        other = quick.read_line().value_or("<nothing>");
        for (int i = 1; i <= kRequests; ++i) {
            if (slow.read_line() != pong(std::to_string(i))) break;
            inOrder = i;
        }
        writer.join();
    });
    EXPECT_EQ(other, pong("77"));
    EXPECT_EQ(inOrder, kRequests);
}

// A burst of new peers holds the main loop no longer than requests may: accepting and checking
// them take turns beside the requests, and the peers left over wait in the listen queue. Each
// check here spends 2 ms on the loop, as a slow look at a peer's processes would.
TEST_F(IpcTest, ABurstOfNewPeersNeverHoldsTheLoopForAFrame) {
    constexpr int kPeers = 40;
    int checks = 0, checksSinceProbe = 0, mostBetweenProbes = 0;
    IpcServer server(socketPath, [](const JsonRpcRequest& request, const IpcPeer&) {
        return JsonRpcResponse::success(request.id, AnyCodable(AnyCodable::Object{{"status", "ok"}}));
    }, [&](std::uint32_t pid) {
        for (const auto until = std::chrono::steady_clock::now() + 2ms; std::chrono::steady_clock::now() < until;) {
        }
        ++checks;
        ++checksSinceProbe;
        IpcPeer peer;
        peer.pid = pid;
        return peer;
    });
    server.start();
    // Every peer waits before the loop first looks at the socket.
    std::vector<std::unique_ptr<RawClient>> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(std::make_unique<RawClient>(socketPath));
        ASSERT_TRUE(peers.back()->send(pingRequest(std::to_string(i))));
    }
    // Runs in every turn of the loop that has nothing more urgent to do.
    auto probe = Glib::signal_idle().connect([&] {
        mostBetweenProbes = std::max(mostBetweenProbes, checksSinceProbe);
        checksSinceProbe = 0;
        return true;
    });
    int answered = 0;
    whileServing([&] {
        for (int i = 0; i < kPeers; ++i)
            if (peers[i]->read_line(60s) == pong(std::to_string(i))) ++answered;
    });
    probe.disconnect();
    EXPECT_EQ(answered, kPeers);
    EXPECT_EQ(checks, kPeers);
    // Eight checks of 2 ms would fill a frame (16 ms).
    EXPECT_LT(mostBetweenProbes, 8) << "checks in one stretch of the loop";
}

}  // namespace
}  // namespace controller_test
