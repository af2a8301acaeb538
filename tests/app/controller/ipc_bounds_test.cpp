// What the application's control socket shares with the facade's server: the bounds on
// connections and unfinished lines, descriptors that no child inherits, and a log that never
// repeats what a peer sent.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include <fcntl.h>

#include "ipc_fixture.hpp"
#include "kessa/ipc/connection_bounds.hpp"
#include "stderr_capture.hpp"
#include "verbose_logs.hpp"

namespace controller_test {
namespace {

namespace fs = std::filesystem;
namespace ipc = kessa::ipc;
using namespace std::chrono_literals;

JsonRpcResponse answerPing(const JsonRpcRequest& request, const IpcPeer&) {
    return JsonRpcResponse::success(request.id, AnyCodable(AnyCodable::Object{{"status", "ok"}}));
}

// This process's descriptors that are sockets.
std::set<int> socketDescriptors() {
    std::set<int> fds;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = fs::read_symlink(entry.path(), ec);
        if (!ec && target.native().starts_with("socket:[")) fds.insert(std::stoi(entry.path().filename().native()));
    }
    return fds;
}

// A ping through a new connection, retried until `limit` while the server still turns peers away.
std::string pingUntilServed(const std::string& path, const std::string& id, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string reply;
    do {
        RawClient client(path);
        client.send(pingRequest(id));
        reply = client.read_line().value_or("<nothing>");
        if (reply == pong(id)) break;
    } while (std::chrono::steady_clock::now() < deadline);
    return reply;
}

TEST_F(IpcTest, PastTheConnectionCapANewPeerIsTurnedAwayUntilOneLeaves) {
    ipc::Limits limits;
    limits.max_connections = 2;
    IpcServer server(socketPath, answerPing, {}, limits);
    server.start();
    std::string first, second, third, later;
    bool thirdClosed = false;
    whileServing([&] {
        auto a = std::make_unique<RawClient>(socketPath);
        RawClient b(socketPath);
        a->send(pingRequest("1"));
        first = a->read_line().value_or("<nothing>");
        b.send(pingRequest("2"));
        second = b.read_line().value_or("<nothing>");
        // Both hold part of a line, so neither is idle and can make room.
        a->send("{");
        b.send("{");
        ASSERT_TRUE(a->all_read_within() && b.all_read_within()) << "the server read the parts";
        RawClient c(socketPath);
        c.send(pingRequest("3"));
        third = c.read_line().value_or("<nothing>");
        thirdClosed = c.closed_within();
        a.reset();
        later = pingUntilServed(socketPath, "4", 5s);
    });
    EXPECT_EQ(first, pong("1"));
    EXPECT_EQ(second, pong("2"));
    EXPECT_EQ(third, ipc::busy_line());
    EXPECT_TRUE(thirdClosed);
    EXPECT_EQ(later, pong("4")) << "a place is free again once a peer leaves";
}

TEST_F(IpcTest, IdleConnectionsMakeRoomAtTheCapAndTimeOut) {
    ipc::Limits limits;
    limits.max_connections = 3;
    limits.idle_timeout = 3s;
    IpcServer server(socketPath, answerPing, {}, limits);
    server.start();
    std::string fourthReply, recentReply;
    bool oldestClosed = false, quietClosed = false;
    const std::string lines = testing_support::stderrOf([&] {
        whileServing([&] {
            // Three peers fill the cap; a fourth takes the place of the one idle longest.
            RawClient oldest(socketPath);
            oldest.send(pingRequest("1"));
            (void)oldest.read_line();
            RawClient busy(socketPath);
            busy.send("{\"jsonrpc\":");  // part of a line: never made to leave
            ASSERT_TRUE(busy.all_read_within()) << "the server read the part";
            RawClient recent(socketPath);
            recent.send(pingRequest("2"));
            (void)recent.read_line();
            RawClient fourth(socketPath);
            fourth.send(pingRequest("4"));
            fourthReply = fourth.read_line().value_or("<nothing>");
            oldestClosed = oldest.closed_within();
            recent.send(pingRequest("3"));
            recentReply = recent.read_line().value_or("<nothing>");
            // Holding nothing past the idle limit closes a connection by itself.
            RawClient quiet(socketPath);
            quietClosed = quiet.closed_within(20s);
        });
    });
    EXPECT_EQ(fourthReply, pong("4"));
    EXPECT_TRUE(oldestClosed);
    EXPECT_EQ(recentReply, pong("3"));
    EXPECT_TRUE(quietClosed);
    EXPECT_EQ(lines.find("refused"), std::string::npos) << lines;
}

TEST_F(IpcTest, AnUnfinishedLineIsClosedAtItsTimeLimitWhileOthersAreServed) {
    ipc::Limits limits;
    limits.unfinished_timeout = 300ms;
    IpcServer server(socketPath, answerPing, {}, limits);
    server.start();
    std::string other;
    bool stalledClosed = false;
    const std::string log = testing_support::stderrOf([&] {
        whileServing([&] {
            RawClient stalled(socketPath);
            stalled.send(R"({"jsonrpc":"2.0","method":"ping")");
            RawClient quick(socketPath);
            quick.send(pingRequest("7"));
            other = quick.read_line().value_or("<nothing>");
            stalledClosed = stalled.closed_within(10s);
        });
    });
    EXPECT_EQ(other, pong("7"));
    EXPECT_TRUE(stalledClosed);
    EXPECT_NE(log.find("a request line stayed unfinished for 300 ms"), std::string::npos) << log;
}

TEST_F(IpcTest, UnfinishedBytesPastTheBudgetCloseTheirHolder) {
    ipc::Limits limits;
    limits.unfinished_budget = 64 * 1024;
    IpcServer server(socketPath, answerPing, {}, limits);
    server.start();
    std::string after;
    bool hogClosed = false;
    const std::string log = testing_support::stderrOf([&] {
        whileServing([&] {
            RawClient hog(socketPath);
            hog.send(std::string(200 * 1024, 'x'));  // no line feed, far below the line cap
            hogClosed = hog.closed_within(10s);
            after = pingUntilServed(socketPath, "8", 5s);
        });
    });
    EXPECT_TRUE(hogClosed);
    EXPECT_EQ(after, pong("8"));
    EXPECT_NE(log.find("unfinished requests exceed 65536 bytes"), std::string::npos) << log;
}

// A shell or agent the application starts must not hold the listener or a peer's connection open.
TEST_F(IpcTest, TheListenerAndEveryConnectionAreCloseOnExec) {
    const std::set<int> before = socketDescriptors();
    start();
    std::string reply;
    std::vector<int> inherited;
    std::size_t opened = 0;
    whileServing([&] {
        RawClient client(socketPath);  // itself close-on-exec
        client.send(pingRequest("1"));
        reply = client.read_line().value_or("<nothing>");
        for (int fd : socketDescriptors()) {
            if (before.count(fd)) continue;
            ++opened;
            if ((::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) inherited.push_back(fd);
        }
    });
    EXPECT_EQ(reply, pong("1"));
    EXPECT_GE(opened, 3u) << "the listener, the served connection and the client";
    EXPECT_TRUE(inherited.empty()) << inherited.size() << " socket(s) would be inherited";
}

// The log says why a line was refused, never what it held: a peer may paste a token by mistake.
TEST_F(IpcTest, AParseErrorIsLoggedWithoutTheLinesBytes) {
    const testing_support::VerboseLogs verbose;  // a parse error is logged as info
    start();
    const std::vector<std::string> lines{
        "my-secret-token\n",
        R"({"jsonrpc":"2.0","method":"ping","id":1,"token":"my-secret-token")" "\n",
        R"({"jsonrpc":"2.0","method":"ping","method":"my-secret-token","id":1})" "\n",
        R"({"jsonrpc":"2.0","method":["my-secret-token"],"id":1})" "\n",
    };
    std::string replies;
    const std::string log = testing_support::stderrOf([&] {
        whileServing([&] {
            RawClient client(socketPath);
            for (const auto& line : lines) {
                client.send(line);
                replies += client.read_line().value_or("<nothing>");
            }
        });
    });
    std::string expected;
    for (std::size_t i = 0; i < lines.size(); ++i) expected += kParseErrorReply;
    EXPECT_EQ(replies, expected);
    std::size_t logged = 0;
    for (std::size_t at = 0; (at = log.find("IPC parse error", at)) != std::string::npos; ++at) ++logged;
    EXPECT_EQ(logged, lines.size()) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

}  // namespace
}  // namespace controller_test
