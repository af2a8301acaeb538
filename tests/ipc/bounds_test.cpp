// The bounds on what the server holds for its peers, on a real socket: the connection cap with its
// refusal line, the budget of unfinished bytes that closes the largest holder, and the time limit
// for a connection holding part of a line.
#include <gtest/gtest.h>

#include <thread>

#include "log_capture.hpp"
#include "server_fixture.hpp"

using namespace ipc_testing;
using kessa::ipc::AccessMode;
using kessa::ipc::ServerOptions;

namespace {

ServerOptions with(std::size_t connections, std::size_t budget, std::chrono::milliseconds timeout = 30s) {
    ServerOptions o;
    o.limits.max_connections = connections;
    o.limits.unfinished_budget = budget;
    o.limits.unfinished_timeout = timeout;
    return o;
}

// A ping whose params carry `pad` bytes, so that its line is long.
std::string padded_ping(int id, std::size_t pad) {
    return R"({"jsonrpc":"2.0","method":"ping","params":{"pad":")" + std::string(pad, 'x') + R"("},"id":)" +
           std::to_string(id) + "}\n";
}

}  // namespace

TEST_F(ServerTest, PastTheConnectionCapAPeerGetsTheBusyLine) {
    testing_support::LogCapture logs;
    start(AccessMode::open(), with(2, 1 << 20));
    auto a = connect();
    auto b = connect();
    ASSERT_TRUE(a->send(ping(1)) && b->send(ping(2)));
    ASSERT_EQ(a->read_line(), pong(1));
    ASSERT_EQ(b->read_line(), pong(2));
    // Both hold part of a line, so neither is idle and can make room.
    const std::string three = ping(3);
    ASSERT_TRUE(a->send("{") && b->send(three.substr(0, 5)));
    ASSERT_TRUE(a->all_read_within() && b->all_read_within());

    EXPECT_EQ(ping_once(), R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"server busy: too many open connections"}})" "\n");
    a.reset();  // one leaves: the next is served once the server has seen it go
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while ((answer = ping_once()) != pong(1) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(answer, pong(1));
    ASSERT_TRUE(b->send(three.substr(5)));
    EXPECT_EQ(b->read_line(), pong(3));
    bool logged = false;
    for (const auto& r : logs.records()) logged |= r.message == "Refusing IPC connection: 2 connections are open";
    EXPECT_TRUE(logged);
}

TEST_F(ServerTest, PastTheBudgetTheLargestHolderIsClosedAndTheOthersServed) {
    start(AccessMode::open(), with(16, 1 << 20));
    auto big = connect();
    ASSERT_TRUE(big->send(std::string(700 * 1024, 'x')));  // no line feed
    ASSERT_TRUE(big->all_read_within());
    auto small = connect();
    ASSERT_TRUE(small->send(padded_ping(2, 500 * 1024)));
    EXPECT_EQ(small->read_line(), pong(2));
    EXPECT_TRUE(big->closed_within());
    EXPECT_EQ(big->read_line(100ms), std::nullopt);
    EXPECT_EQ(ping_once(), pong(1));
}

TEST_F(ServerTest, APartLineHeldPastTheTimeLimitClosesItsConnection) {
    // Far longer than a round of the steady one below, so that no stall of this thread on a busy
    // machine comes near it.
    constexpr auto kLimit = 2s;
    start(AccessMode::open(), with(16, 1 << 20, kLimit));
    auto idle = connect();    // holds nothing: stays
    auto slow = connect();    // part of a line, never finished
    auto steady = connect();  // always part of a line, but finishing one every 50 ms
    ASSERT_TRUE(slow->send("{\"jsonrpc\":\"2.0\","));
    const std::string line = ping(7);
    const std::size_t half = line.size() / 2;
    ASSERT_TRUE(steady->send(line.substr(0, half)));
    // Holding part of a line for twice the limit, a line finished in every round.
    const auto until = std::chrono::steady_clock::now() + 2 * kLimit + 500ms;
    for (int round = 0; std::chrono::steady_clock::now() < until; ++round) {
        std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(steady->send(line.substr(half) + line.substr(0, half))) << "round " << round;
        ASSERT_EQ(steady->read_line(), pong(7)) << "round " << round;
    }
    EXPECT_TRUE(slow->closed_within());
    EXPECT_EQ(slow->read_line(100ms), std::nullopt);
    ASSERT_TRUE(steady->send(line.substr(half)));
    EXPECT_EQ(steady->read_line(), pong(7));
    ASSERT_TRUE(idle->send(ping(1)));
    EXPECT_EQ(idle->read_line(), pong(1));
}

TEST_F(ServerTest, IdleConnectionsMakeRoomAtTheCapAndTimeOut) {
    testing_support::LogCapture logs;
    ServerOptions options = with(3, 1 << 20);
    options.limits.idle_timeout = 3s;
    start(AccessMode::open(), options);
    // Three idle peers fill the cap; a fourth takes the place of the one idle longest.
    auto oldest = connect();
    ASSERT_TRUE(oldest->send(ping(1)));
    ASSERT_EQ(oldest->read_line(), pong(1));
    auto busy = connect();
    ASSERT_TRUE(busy->send("{\"jsonrpc\":"));  // part of a line: never made to leave
    ASSERT_TRUE(busy->all_read_within());
    auto recent = connect();
    ASSERT_TRUE(recent->send(ping(2)));
    ASSERT_EQ(recent->read_line(), pong(2));
    auto fourth = connect();
    ASSERT_TRUE(fourth->send(ping(4)));
    EXPECT_EQ(fourth->read_line(), pong(4));
    EXPECT_TRUE(oldest->closed_within());
    ASSERT_TRUE(recent->send(ping(3)));
    EXPECT_EQ(recent->read_line(), pong(3));

    // Holding nothing past the idle limit closes a connection by itself.
    auto quiet = connect();
    EXPECT_TRUE(quiet->closed_within(20s));
    for (const auto& r : logs.records()) EXPECT_EQ(r.message.find("Refusing"), std::string::npos) << r.message;
}
