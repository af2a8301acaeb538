// The access modes over a real socket: open, token and ancestry, and the peer's user.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include "child.hpp"
#include "server_fixture.hpp"

using namespace ipc_testing;
using kessa::ipc::AccessMode;
using kessa::ipc::ServerOptions;

namespace {

const std::string kAuthOk = "{\"auth\":\"ok\"}\n";
const std::string kAuthDenied = R"({"auth":"denied","error":"access denied: invalid token"})" "\n";

std::string refusal(const std::string& text) {
    return R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":")" + text + "\"}}\n";
}

// Connects from the current process, sends a ping (after `delay`) and gives the first line that
// came back, followed by "<closed>" when the server closed the connection after it.
std::string ping_and_read(const std::filesystem::path& path, std::chrono::milliseconds delay = 0ms) {
    RawClient c(path);
    if (!c.connected()) return "connect failed: " + std::string(std::strerror(c.connect_error()));
    std::this_thread::sleep_for(delay);
    if (!c.send(ping(1))) return "send failed: " + std::string(std::strerror(errno));
    std::string got = c.read_line(5s).value_or("");
    if (c.closed_within(300ms)) got += "<closed>";
    return got;
}

}  // namespace

TEST_F(ServerTest, TokenLinesAreAcceptedTrimmed) {
    start(AccessMode::token("tok-123"));
    for (const char* line : {"tok-123\n", "tok-123\r\n", "  tok-123 \t\n"}) {
        auto c = connect();
        ASSERT_TRUE(c->send(line));
        EXPECT_EQ(c->read_line(), kAuthOk) << line;
        ASSERT_TRUE(c->send(ping(1)));
        EXPECT_EQ(c->read_line(), pong(1));
    }
}

TEST_F(ServerTest, TheTokenIsAskedForOnceAndRequestsBehindItAreKept) {
    start(AccessMode::token("tok-123"));
    auto c = connect();
    ASSERT_TRUE(c->send("tok-123\n" + ping(1) + "tok-123\n"));
    EXPECT_EQ(c->read_line(), kAuthOk);
    EXPECT_EQ(c->read_line(), pong(1));
    EXPECT_EQ(c->read_line(), kParseError);
}

TEST_F(ServerTest, WrongOrOverlongTokensAreDeniedAndClosed) {
    start(AccessMode::token("tok-123"));
    for (const std::string& line : {std::string("tok-124\n"), std::string("\n"), std::string(5000, 't') + "\n",
                                    std::string(5000, 't')}) {
        auto c = connect();
        ASSERT_TRUE(c->send(line));
        EXPECT_EQ(c->read_line(), kAuthDenied) << line.size();
        EXPECT_TRUE(c->closed_within());
    }
}

TEST_F(ServerTest, ADeniedClientThatGoesOnWritingStillReadsWhy) {
    start(AccessMode::token("tok-123"));
    auto c = connect();
    ASSERT_TRUE(c->send("guess\n"));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(c->send(ping(1)));
    EXPECT_EQ(c->read_line(), kAuthDenied);
    EXPECT_TRUE(c->closed_within());
}

TEST_F(ServerTest, AClientThatClosesBeforeItsTokenGetsNothing) {
    start(AccessMode::token("tok-123"));
    auto c = connect();
    c->shutdown_write();
    EXPECT_TRUE(c->closed_within());
    EXPECT_EQ(c->read_line(100ms), std::nullopt);
}

TEST_F(ServerTest, ASilentClientIsDroppedAfterTheTokenTimeout) {
    ServerOptions options;
    options.token_timeout = 300ms;
    start(AccessMode::token("tok-123"), options);
    // The server's time starts after this: a close that comes sooner than the timeout from here
    // came early, however slow this machine is.
    const auto connecting = std::chrono::steady_clock::now();
    auto silent = connect();
    auto half = connect();
    ASSERT_TRUE(half->send("tok-1"));  // a line that is never finished counts as silence too
    EXPECT_TRUE(silent->closed_within(5s));
    EXPECT_GE(std::chrono::steady_clock::now() - connecting, options.token_timeout);
    EXPECT_TRUE(half->closed_within(5s));
    EXPECT_EQ(silent->read_line(100ms), std::nullopt);
    EXPECT_EQ(half->read_line(100ms), std::nullopt);
}

TEST_F(ServerTest, OpenModeTakesATokenLineForABadRequest) {
    start();
    auto c = connect();
    ASSERT_TRUE(c->send("tok-123\n" + ping(2)));
    EXPECT_EQ(c->read_line(), kParseError);
    EXPECT_EQ(c->read_line(), pong(2));
}

TEST_F(ServerTest, AncestryAdmitsDescendantsAndRefusesOthers) {
    start(AccessMode::ancestry());
    // This process and its child are served.
    EXPECT_EQ(ping_and_read(socket_path), pong(1));
    EXPECT_EQ(in_child([&] { return ping_and_read(socket_path); }), pong(1));

    // An orphan: once its parent has ended, its line of parents no longer passes through here.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
    const std::string report = in_child([&] {
        const pid_t parent = ::getpid();
        if (::fork() != 0) return std::string();
        for (int i = 0; i < 500 && ::getppid() == parent; ++i) ::usleep(10000);
        // A client that writes only after the refusal was sent still reads it.
        return std::to_string(::getpid()) + " " + ping_and_read(socket_path, 100ms);
    });
    const auto space = report.find(' ');
    ASSERT_NE(space, std::string::npos) << report;
    EXPECT_EQ(report.substr(space + 1),
              refusal("access denied: client PID " + report.substr(0, space) + " is not a descendant of kessa") +
                  "<closed>");
}

TEST_F(ServerTest, PeersOfAnotherUserAreRefusedInEveryMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    auto as_nobody = [&] {
        return in_child([&] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return std::string("setuid failed");
            return ping_and_read(socket_path);
        });
    };
    for (const auto& mode : {AccessMode::open(), AccessMode::ancestry(), AccessMode::token("tok-123")}) {
        start(mode);
        // The socket file is the owner's only: another user cannot even connect.
        ASSERT_EQ(::chmod(home.path().c_str(), 0711), 0);
        ASSERT_EQ(::chmod(socket_path.parent_path().c_str(), 0711), 0);
        EXPECT_EQ(as_nobody(), "connect failed: Permission denied");
        // Opened to everyone, the server still refuses the stranger, before any token.
        ASSERT_EQ(::chmod(socket_path.c_str(), 0777), 0);
        EXPECT_EQ(as_nobody(), refusal("access denied: client runs as user 65534, not as the server's user") + "<closed>");
        server.reset();
    }
}
