// What a stopped, stuck or hostile server can do to the client: every call ends within its time
// limit, a reply line has a cap, and neither hangs a script nor grows the client.
#include <sys/socket.h>
#include <sys/un.h>

#include <fstream>
#include <thread>

#include "client_fixture.hpp"
#include "time_limit.hpp"

using namespace client_testing;
using namespace std::chrono_literals;
using kessa::cli::describe;
using kessa::cli::parse_time_limit;

namespace {

std::string timed_out(const std::string& limit, const std::string& doing) {
    return "Error: Failed to connect to kessa: timed out after " + limit + " " + doing +
           " (KESSA_TIMEOUT sets the limit in seconds, 0 for none)\n";
}

// Reads the request line, then holds the connection without a word until the client leaves.
std::string never_answers(int c) {
    std::string got;
    FakeServer::read_lines(c, got, 1);
    FakeServer::read_lines(c, got, SIZE_MAX);
    return got;
}

// Sends a byte of a reply that never ends every 50 ms until the client leaves.
std::string drips(int c) {
    std::string got;
    FakeServer::read_lines(c, got, 1);
    while (::send(c, "x", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(50ms);
    return got;
}

// Reads nothing at all, so a large request fills the socket and the client's write waits.
std::string never_reads(int c) {
    pollfd p{c, POLLRDHUP, 0};
    ::poll(&p, 1, 20000);
    return {};
}

// Sends 1 MiB pieces of one line without end until the client leaves.
std::string floods(int c) {
    std::string got;
    FakeServer::read_lines(c, got, 1);
    const std::string piece = R"({"jsonrpc":"2.0","result":")" + std::string(1 << 20, 'x');
    while (::send(c, piece.data(), piece.size(), MSG_NOSIGNAL) > 0) {
    }
    return got;
}

// A reply line of exactly `size` bytes, line feed included, whose result is a string of x.
const std::string kHead = R"({"jsonrpc":"2.0","result":")", kTail = R"(","id":1})" "\n";
std::string reply_of_size(std::size_t size) { return kHead + std::string(size - kHead.size() - kTail.size(), 'x') + kTail; }

class Bounds : public ClientTest {};

}  // namespace

TEST(TimeLimit, ReadFromTheVariable) {
    struct Case {
        const char* value;
        std::optional<long long> ms;  // none: no limit
    } accepted[] = {
        {nullptr, 30000}, {"", 30000}, {"30", 30000}, {"0", std::nullopt}, {"0.000", std::nullopt},
        {"2.5", 2500},    {"2.", 2000}, {".25", 250}, {"0.0001", 1},       {"007", 7000},
    };
    for (const auto& c : accepted) {
        auto limit = parse_time_limit(c.value);
        ASSERT_TRUE(limit) << (c.value ? c.value : "unset");
        EXPECT_EQ(limit->has_value(), c.ms.has_value()) << (c.value ? c.value : "unset");
        if (*limit && c.ms) {
            EXPECT_EQ((*limit)->count(), *c.ms) << c.value;
        }
    }
    for (const char* bad : {"-1", "abc", "1e3", " 5", "5 ", "5s", "1.2.3", ".", "inf", "nan", "+3"}) {
        auto limit = parse_time_limit(bad);
        ASSERT_FALSE(limit) << bad;
        EXPECT_EQ(limit.error(), std::string("KESSA_TIMEOUT must be a number of seconds (0 for no limit), not \"") +
                                     bad + "\"");
    }
    EXPECT_EQ(describe(30s), "30 s");
    EXPECT_EQ(describe(2500ms), "2.5 s");
}

TEST_F(Bounds, AStuckServerEndsTheCallWithTimedOut) {
    const auto big_task = dir.path() / "big.txt";
    std::ofstream(big_task) << std::string(8 << 20, 'a');
    struct Case {
        std::string name;
        std::function<std::string(int)> script;
        std::vector<std::string> args;
        std::vector<std::string> env;
        std::string doing;
    } cases[] = {
        {"silent after the request", never_answers, {"ping"}, {}, "waiting for the reply"},
        {"silent after the token", never_answers, {"ping"}, {"KESSA_TOKEN=t"}, "waiting for the reply"},
        {"a reply that never ends", drips, {"workspace", "list"}, {}, "waiting for the reply"},
        {"never reads the request", never_reads, {"queue", "submit", big_task.string()}, {}, "sending the request"},
    };
    for (auto& c : cases) {
        server.script(c.script);
        c.env.push_back("KESSA_TIMEOUT=0.5");
        Outcome r = kessa(c.args, c.env);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(r.err, timed_out("0.5 s", c.doing)) << c.name;
    }
}

TEST_F(Bounds, AServerThatNeverAcceptsEndsTheConnectWithTimedOut) {
    // Backlog 0 admits one pending connection; the filler takes it, so the client's connect waits.
    const auto path = dir.path() / "full.sock";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.string().copy(addr.sun_path, sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

    Outcome r = run_kessa({"--socket", path.string(), "ping"}, dir.path(), {"KESSA_TIMEOUT=0.3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, timed_out("0.3 s", "connecting"));
    ::close(filler);
    ::close(listener);
}

TEST_F(Bounds, TheVariableSetsOrLiftsTheLimit) {
    // The reply comes after 1.2 s: too late for a 0.3 s limit, in time without one or by default.
    server.script([](int c) {
        std::string got;
        FakeServer::read_lines(c, got, 1);
        std::this_thread::sleep_for(1200ms);
        FakeServer::send_all(c, R"({"jsonrpc":"2.0","result":{},"id":1})" "\n");
        return got;
    });
    struct Case {
        std::vector<std::string> env;
        int status;
        std::string err;
    } cases[] = {
        {{"KESSA_TIMEOUT=0.3"}, 1, timed_out("0.3 s", "waiting for the reply")},
        {{"KESSA_TIMEOUT=0"}, 0, ""},
        {{}, 0, ""},
        {{"KESSA_TIMEOUT="}, 0, ""},
    };
    for (const auto& c : cases) {
        Outcome r = kessa({"ping"}, c.env);
        EXPECT_EQ(r.status, c.status) << (c.env.empty() ? "unset" : c.env[0]);
        EXPECT_EQ(r.err, c.err) << (c.env.empty() ? "unset" : c.env[0]);
    }

    // A value that is not a number of seconds ends the call before anything is sent.
    const std::size_t sent = server.received().size();
    Outcome bad = kessa({"ping"}, {"KESSA_TIMEOUT=soon"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "Error: KESSA_TIMEOUT must be a number of seconds (0 for no limit), not \"soon\"\n");
    EXPECT_EQ(server.received().size(), sent);
}

TEST_F(Bounds, AReplyLineIsCappedAt64MiB) {
    const std::size_t cap = std::size_t{64} << 20;
    const std::string too_long = "Error: Failed to connect to kessa: the reply line is longer than 64 MiB\n";
    struct Case {
        std::string name;
        std::function<std::string(int)> script;
        std::string reply;
        int status;
    } cases[] = {
        {"exactly the cap", nullptr, reply_of_size(cap), 0},
        {"one byte over", nullptr, reply_of_size(cap + 1), 1},
        {"a line without end", floods, "", 1},
    };
    for (const auto& c : cases) {
        server.script(c.script);
        server.reply(c.reply);
        Outcome r = kessa({"workspace", "list"});
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.status == 0) {
            EXPECT_TRUE(r.out == "\"" + std::string(cap - kHead.size() - kTail.size(), 'x') + "\"\n") << c.name;
            EXPECT_EQ(r.err, "") << c.name;
        } else {
            EXPECT_EQ(r.out, "") << c.name;
            EXPECT_EQ(r.err, too_long) << c.name;
        }
    }
}
