// The request loop over a real socket: framing, order, replies and what closes a connection.
#include <gtest/gtest.h>

#include <thread>

#include "log_capture.hpp"
#include "server_fixture.hpp"

using namespace ipc_testing;

// start() binds and runs a fresh server inside this process and returns while it serves, so the
// test thread can act as the client. The second ping goes over the same connection, which shows
// that a reply does not end it. Sends are asserted, because after a failed one read_line would
// only wait out its 5 s limit.
TEST_F(ServerTest, PingIsAnsweredAndTheConnectionStaysOpen) {
    start();
    auto c = connect();
    ASSERT_TRUE(c->send(ping(1)));
    EXPECT_EQ(c->read_line(), pong(1));
    ASSERT_TRUE(c->send(ping(2)));
    EXPECT_EQ(c->read_line(), pong(2));
}

TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
    start();
    auto c = connect();
    // The whole burst goes out before the first reply is read, so the replies have to wait in the
    // socket buffers. 300 of them at about 50 bytes come to some 15 KB. A much larger burst could
    // leave client and server both blocked in a write.
    std::string burst;
    for (int id = 1; id <= 300; ++id) burst += ping(id);
    ASSERT_TRUE(c->send(burst));
    // ASSERT ends the test at the first wrong or missing reply; otherwise one lost reply would
    // make each later comparison fail too.
    for (int id = 1; id <= 300; ++id) ASSERT_EQ(c->read_line(), pong(id));
}

TEST_F(ServerTest, RequestsWithoutIdAreAnsweredOnlyWhenTheyFail) {
    start();
    auto c = connect();
    // An absent id and a null id are both treated as having no id. The two successful pings must
    // stay silent, and the unknown method is answered with a null id. No wait is needed to prove
    // the silence: a reply to either ping would arrive ahead of the error line and fail the first
    // comparison.
    ASSERT_TRUE(c->send(R"({"jsonrpc":"2.0","method":"ping"})" "\n"
                        R"({"jsonrpc":"2.0","method":"ping","id":null})" "\n"
                        R"({"jsonrpc":"2.0","method":"nope"})" "\n" +
                        ping(9)));
    EXPECT_EQ(c->read_line(), R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: nope"},"id":null})" "\n");
    EXPECT_EQ(c->read_line(), pong(9));
}

TEST_F(ServerTest, UndecodableLinesGetAParseErrorAndTheConnectionGoesOn) {
    start();
    auto c = connect();
    // Several of these are valid JSON but not a valid request: an empty object, an array, a
    // string. The others have bytes after the object or give "id" twice. The reply's id is null
    // even where the line holds an id of 1.
    const char* bad[] = {"not json", "{}", R"(["2.0","ping"])", R"({"jsonrpc":"2.0","method":"ping","id":1} x)",
                         R"("a string")", "{\"jsonrpc\":\"2.0\",\"method\":\"ping\",\"id\":1,\"id\":2}"};
    for (const char* line : bad) {
        ASSERT_TRUE(c->send(std::string(line) + "\n"));
        EXPECT_EQ(c->read_line(), kParseError) << line;
    }
    ASSERT_TRUE(c->send(ping(3)));
    EXPECT_EQ(c->read_line(), pong(3));
}

TEST_F(ServerTest, BlankLinesGetNoReplyAndWhiteSpaceIsTrimmed) {
    start();
    auto c = connect();
    // Three blank lines come first, made of nothing, spaces, and a tab with a carriage return. The
    // substr drops the ping's own line feed, so that the space and "\r\n" directly follow its
    // closing brace.
    ASSERT_TRUE(c->send("\n   \n\t\r\n  " + ping(4).substr(0, ping(4).size() - 1) + " \r\n"));
    EXPECT_EQ(c->read_line(), pong(4));
    // A late reply to a blank line would show up here; an early one would already have taken the
    // place of pong(4).
    EXPECT_EQ(c->read_line(200ms), std::nullopt);
}

TEST_F(ServerTest, AnUnterminatedLastLineIsAnsweredBeforeTheClose) {
    start();
    auto c = connect();
    std::string line = ping(5);
    line.pop_back();
    ASSERT_TRUE(c->send(line));
    // Only the write side is shut. The server sees the end of the stream, which is what completes
    // the unterminated line, while the reply can still be read here.
    c->shutdown_write();
    EXPECT_EQ(c->read_line(), pong(5));
    EXPECT_TRUE(c->closed_within());
}

TEST_F(ServerTest, InvalidUtf8ClosesTheConnectionAfterEarlierReplies) {
    start();
    auto c = connect();
    // The byte 0xff never occurs in UTF-8. All three lines go in one write, so ping(7) is likely
    // to be in the server's hands already when it meets the bad line.
    ASSERT_TRUE(c->send(ping(6) + "{\"jsonrpc\":\"2.0\",\"method\":\"\xff\"}\n" + ping(7)));
    EXPECT_EQ(c->read_line(), pong(6));
    EXPECT_TRUE(c->closed_within());
    // closed_within keeps whatever arrived before the close, so an empty result means that neither
    // an error reply nor pong(7) was sent.
    EXPECT_EQ(c->read_line(100ms), std::nullopt);
}

TEST_F(ServerTest, ALineLongerThanTheCapClosesTheConnection) {
    start();
    // The cap counts the line without its line feed. Head and tail take 43 and 9 bytes, so the
    // padding is 16777216 - 52 = 16777164 bytes, and the "\n" comes on top.
    constexpr std::size_t kCap = 16 * 1024 * 1024;
    // Exactly at the cap: answered.
    const std::string head = R"({"jsonrpc":"2.0","method":"ping","params":")";
    const std::string tail = R"(","id":1})";
    {
        auto c = connect();
        // A line this long does not fit the socket buffers, so send blocks until the server reads.
        // On its own thread it leaves the time limit to the reading side. The thread uses `c` by
        // reference and must be joined before the block ends.
        std::thread writer([&] { c->send(head + std::string(kCap - head.size() - tail.size(), 'x') + tail + "\n"); });
        EXPECT_EQ(c->read_line(20s), pong(1));
        writer.join();
    }
    // One byte more: closed without a reply, and the server goes on.
    {
        auto c = connect();
        // No line feed is sent, so the server has to give up on length alone. The result of send
        // is ignored, since it may fail once the server closes.
        std::thread writer([&] { c->send(std::string(kCap + 1, 'x')); });
        EXPECT_TRUE(c->closed_within(20s));
        writer.join();
        EXPECT_EQ(c->read_line(100ms), std::nullopt);
    }
    EXPECT_EQ(ping_once(), pong(1));
}

TEST_F(ServerTest, AClientThatLeavesWithoutReadingDoesNotHurtTheServer) {
    start();
    for (int round = 0; round < 3; ++round) {
        auto c = connect();
        std::string line = ping(1);
        line.pop_back();
        ASSERT_TRUE(c->send(line));
    }  // closed: the server answers the unterminated line only now, to a peer that is gone, and
       // that write must not raise SIGPIPE in this process
    std::this_thread::sleep_for(100ms);
    // The server shares this process, so a SIGPIPE would have ended the test program before this
    // line. The ping also shows that new connections are still accepted.
    EXPECT_EQ(ping_once(), pong(1));
}

TEST_F(ServerTest, ParseFailuresAreLoggedWithoutTheRequestsBytes) {
    testing_support::LogCapture logs;
    start();
    auto c = connect();
    // Each line fails to parse in a different way, with the marked text as a bare word, a string,
    // a number or a value of the wrong type. A parser's error text could quote any of these.
    const char* secrets[] = {"sekrit-token-1", "\"sekrit-token-2\"", "98765432123", "{\"jsonrpc\":98765432123}",
                             "{\"jsonrpc\":\"2.0\",\"method\":[\"sekrit-token-3\"]}", "[\"sekrit-token-4\",1]"};
    for (const char* line : secrets) {
        ASSERT_TRUE(c->send(std::string(line) + "\n"));
        EXPECT_EQ(c->read_line(), kParseError);
    }
    int parse_records = 0;
    // The search covers the records of all modules, not just the parse warnings, so the bytes
    // cannot slip out elsewhere.
    for (const auto& r : logs.records()) {
        EXPECT_EQ(r.message.find("sekrit"), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("98765432123"), std::string::npos) << r.message;
        if (r.message.starts_with("Failed to parse RPC request: ")) {
            ++parse_records;
            EXPECT_EQ(r.module, "kessa_ipc::client");
            EXPECT_EQ(r.level, spdlog::level::warn);
        }
    }
    // One warning for each of the six lines. Without this count the checks above would also pass
    // if nothing had been logged.
    EXPECT_EQ(parse_records, 6);
}

TEST_F(ServerTest, ConnectionsAreServedSideBySide) {
    start();
    auto a = connect();
    auto b = connect();
    ASSERT_TRUE(a->send("{\"jsonrpc\":\"2.0\",\"method\":\"ping\","));  // half a request keeps `a` waiting
    // `a` connected first and its request is still open. A server that handled one connection at a
    // time would leave this ping unanswered until read_line gave up.
    ASSERT_TRUE(b->send(ping(2)));
    EXPECT_EQ(b->read_line(), pong(2));
    ASSERT_TRUE(a->send("\"id\":1}\n"));
    EXPECT_EQ(a->read_line(), pong(1));
}

TEST_F(ServerTest, RecordsGoToTheModuleThatWritesThem) {
    testing_support::LogCapture logs;
    start(kessa::ipc::AccessMode::token("tok-123"));
    {
        auto c = connect();
        // Token and request share one write, so the bytes behind the token's line must survive the
        // handshake and be taken as the first request.
        ASSERT_TRUE(c->send("tok-123\n" + ping(1)));
        EXPECT_EQ(c->read_line(), "{\"auth\":\"ok\"}\n");
        EXPECT_EQ(c->read_line(), pong(1));
    }
    // The client has closed at the end of the block above, and the records are read only after the
    // stop, so that the disconnect can be among them.
    server->stop();
    using Level = spdlog::level::level_enum;
    // Client and server are the same process here, so the peer's PID is this one's own.
    const std::string pid = "Some(" + std::to_string(::getpid()) + ")";
    const std::vector<std::tuple<Level, std::string, std::string>> expected = {
        {Level::info, "kessa_ipc::server", "IPC server listening on " + socket_path.native()},
        {Level::debug, "kessa_ipc::server", "New IPC client connected"},
        {Level::trace, "kessa_ipc::server", "Peer PID=" + std::to_string(::getpid())},
        {Level::debug, "kessa_ipc::server", "Token auth passed for PID " + pid},
        {Level::debug, "kessa_ipc::client", "RPC request: \"ping\""},
        {Level::debug, "kessa_ipc::client", "Client disconnected"},
    };
    std::vector<std::tuple<Level, std::string, std::string>> got;
    for (const auto& r : logs.records()) got.emplace_back(r.level, r.module, r.message);
    // Only presence is checked. Order is left open, and further records do no harm.
    for (const auto& e : expected) EXPECT_NE(std::find(got.begin(), got.end(), e), got.end()) << std::get<2>(e);
    for (const auto& [level, module, message] : got) EXPECT_EQ(message.find("tok-123"), std::string::npos) << message;
}

TEST_F(ServerTest, ClientTextInRecordsIsQuotedWithEscapes) {
    testing_support::LogCapture logs;
    start();
    auto c = connect();
    // A method name that would forge a second record and colour a terminal, were it written raw,
    // and a token sent where the method goes: neither is a method, and neither reaches a record.
    ASSERT_TRUE(c->send(R"({"jsonrpc":"2.0","method":"x\nWARN forged\u001b[31m\"","id":1})" "\n"));
    // The reply does give the name back, with the line feed and the escape character in JSON's
    // escaped form. Only the log withholds it.
    EXPECT_EQ(c->read_line(),
              R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: x\nWARN forged\u001b[31m\""},"id":1})" "\n");
    ASSERT_TRUE(c->send(R"({"jsonrpc":"2.0","method":"sk-secret-4242","id":2})" "\n"));
    // value_or turns a missing reply into a failed check instead of an exception.
    EXPECT_NE(c->read_line().value_or("").find("Method not found"), std::string::npos);
    ASSERT_TRUE(c->send(R"({"jsonrpc":"2.0","method":"ping","id":3})" "\n"));
    EXPECT_EQ(c->read_line(), pong(3));
    c.reset();
    server->stop();
    int unknown = 0;
    bool known = false;
    for (const auto& r : logs.records()) {
        EXPECT_EQ(r.message.find('\n'), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find('\x1b'), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("forged"), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("sk-secret"), std::string::npos) << r.message;
        // Adds one for each match. The two unknown names must give 2, and the valid ping must
        // still be logged by name.
        unknown += r.message == "RPC request: <unknown method>";
        known |= r.message == R"(RPC request: "ping")";
    }
    EXPECT_EQ(unknown, 2);
    EXPECT_TRUE(known);
}
