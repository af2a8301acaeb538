// The exchange on the socket: which path the client picks, the token line, refused and broken
// connections, and the log writer's level.
#include <sys/wait.h>

#include "client_fixture.hpp"

using namespace client_testing;

namespace {

const std::string kAccepted = R"({"jsonrpc":"2.0","result":{"ok":true},"id":1})" "\n";
// The exact bytes the server should record for "workspace list"; the tests compare whole lines.
const std::string kListLine = request_line("workspace.list", "{}");

class Transport : public ClientTest {};

}  // namespace

// A non-empty option beats the variable, and an empty variable counts as unset. An empty option
// does not fall through to the variable: the third row names a live server there and still expects
// the default.
TEST_F(Transport, SocketPathFromOptionVariableOrDefault) {
    // The default lives under the per-user configuration folder of HOME.
    FakeServer fallback(dir.path() / ".config/kessa/run/kessa.sock");
    // Nobody listens at this path, so a client that preferred the variable to the option would
    // fail instead of passing by luck.
    const std::string elsewhere = "KESSA_SOCKET_PATH=" + (dir.path() / "nothing-here.sock").string();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        FakeServer* expected;
    } cases[] = {
        {{"workspace", "list"}, {}, &fallback},
        {{"workspace", "list"}, {"KESSA_SOCKET_PATH="}, &fallback},
        {{"--socket=", "workspace", "list"}, {"KESSA_SOCKET_PATH=" + server.path().string()}, &fallback},
        {{"--socket", server.path().string(), "workspace", "list"}, {elsewhere}, &server},
        {{"--socket=" + server.path().string(), "workspace", "list"}, {}, &server},
        {{"workspace", "list"}, {"KESSA_SOCKET_PATH=" + server.path().string()}, &server},
    };
    std::size_t to_fallback = 0, to_server = 0;
    for (const auto& c : cases) {
        // The second argument acts as the home folder, which makes the default path resolve to the
        // fallback server.
        Outcome r = run_kessa(c.args, dir.path(), c.env);
        EXPECT_EQ(r.status, 0) << r.err;
        (c.expected == &fallback ? to_fallback : to_server) += 1;
    }
    // Both servers are compared with the full list of expected lines, three each, so a request
    // that went to the wrong one shows up twice: missing here and extra there.
    EXPECT_EQ(fallback.received(), std::vector<std::string>(to_fallback, kListLine));
    EXPECT_EQ(server.received(), std::vector<std::string>(to_server, kListLine));
}

TEST_F(Transport, TokenLineComesFirstAndADenialEndsTheRun) {
    // No token, or an empty one: the request is the first line.
    EXPECT_EQ(kessa({"workspace", "list"}, {"KESSA_TOKEN="}).status, 0);
    server.token_reply("{\"auth\":\"ok\"}\n");
    EXPECT_EQ(kessa({"workspace", "list"}, {"KESSA_TOKEN=s3cret"}).status, 0);
    // A server without token mode answers the token line with a parse error: accepted too.
    server.token_reply(R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"},"id":null})" "\n");
    EXPECT_EQ(kessa({"workspace", "list"}, {"KESSA_TOKEN=s3cret"}).status, 0);
    // The leading space and the CRLF are deliberate input: the error below quotes the denial
    // without them.
    server.token_reply(R"( {"auth":"denied","error":"access denied: invalid token"})" "\r\n");
    Outcome denied = kessa({"workspace", "list"}, {"KESSA_TOKEN=wrong"});
    EXPECT_EQ(denied.status, 1);
    EXPECT_EQ(denied.out, "");
    EXPECT_EQ(denied.err,
              "Error: Failed to connect to kessa: Authentication failed: "
              R"({"auth":"denied","error":"access denied: invalid token"})" "\n");

    // One entry per connection, holding all it sent. The last holds only the token, which shows
    // that the client waits for the answer before it sends the request.
    EXPECT_EQ(server.received(), (std::vector<std::string>{kListLine, "s3cret\n" + kListLine, "s3cret\n" + kListLine, "wrong\n"}));
}

TEST_F(Transport, RefusedAndBrokenConnectionsAreFailures) {
    Outcome missing = run_kessa({"--socket", (dir.path() / "none.sock").string(), "ping"}, dir.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Error: Failed to connect to kessa: No such file or directory\n");

    // A socket file that nobody listens on any more.
    const auto stale = dir.path() / "stale.sock";
    { FakeServer gone(stale); }
    // The socket file is still there, so the error is a refused connection rather than a missing
    // file.
    Outcome refused = run_kessa({"--socket", stale.string(), "ping"}, dir.path());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Error: Failed to connect to kessa: Connection refused\n");

    // The path is 201 bytes long. On Linux sun_path holds 108 bytes, which leaves 107 beside the
    // terminating zero.
    Outcome too_long = run_kessa({"--socket", "/" + std::string(200, 'x'), "ping"}, dir.path());
    EXPECT_EQ(too_long.status, 1);
    EXPECT_EQ(too_long.err, "Error: Failed to connect to kessa: socket path is longer than 107 bytes\n");

    // The server stops reading before the request: the write fails without a signal.
    server.token_reply("{\"auth\":\"ok\"}\n");
    server.close_after_token();
    Outcome broken = kessa({"ping"}, {"KESSA_TOKEN=t"});
    // A normal exit with status 1 matters here: by default, writing to a closed socket raises
    // SIGPIPE, which would kill the client before it could print anything.
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.err, "Error: Failed to connect to kessa: Broken pipe\n");
}

TEST_F(Transport, TokenGoesOnlyToAServerOfThisUserOrRoot) {
    // Only root can switch the child process to another user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a server as another user";
    // A server of another user, in a folder both can use.
    testing_support::TempDir shared;
    // The child creates its socket here after giving up root, so it needs write access.
    std::filesystem::permissions(shared.path(), std::filesystem::perms::all);
    const auto path = shared.path() / "other.sock";
    // The child writes one byte once it is listening; the parent reads it before starting the
    // client, so the client can't arrive too early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    if (child == 0) {
        // The group goes first: once the user is no longer root, setgid would be refused. Exit
        // codes tell the causes apart: 100 for the switch of user, 101 for the socket, 102 for
        // bytes received.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // copy adds no terminator; the zeroed struct and the byte held back provide it.
        path.string().copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 1) != 0) ::_exit(101);
        (void)!::write(ready[1], "r", 1);
        // Clients may connect before this call, since the listen queue holds them. The loop below
        // then reads until the client closes, so even a partial token is counted.
        int c = ::accept(fd, nullptr, nullptr);
        char buf[256];
        ssize_t total = 0, n;
        while ((n = ::read(c, buf, sizeof(buf))) > 0) total += n;
        ::_exit(total > 0 ? 102 : 0);  // nothing may arrive
    }
    char r;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    Outcome outcome = run_kessa({"--socket", path.string(), "ping"}, dir.path(), {"KESSA_TOKEN=s3cret"});
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "Error: Failed to connect to kessa: the server runs as user 65534, not as this user; the token was not "
              "sent\n");
    // Status 0 means the connection closed without a single byte arriving, which the client's own
    // message can't prove.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Transport, UnknownLogLevelIsReportedNotSilenced) {
    Outcome r = kessa({"ping"}, {"SPDLOG_LEVEL=info,bogus,kessa_core=loud"});
    // Bad entries cost only a warning each, on standard error and in the order given. The valid
    // "info" passes without one, and the command still runs.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "pong\n");
    EXPECT_EQ(r.err,
              "kessa: ignoring SPDLOG_LEVEL entry \"bogus\": unknown level \"bogus\"\n"
              "kessa: ignoring SPDLOG_LEVEL entry \"kessa_core=loud\": unknown level \"loud\"\n");
}
