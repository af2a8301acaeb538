// kessa-app-headless in a fresh HOME, driven by the real `kessa` client.
#include <gtest/gtest.h>

#include <regex>

#include <sys/stat.h>

#include "../../ipc/raw_client.hpp"
#include "headless_fixture.hpp"

namespace headless_test {
namespace {

// One server serves the whole test, so the order of calls matters: the sandbox is off at first,
// enabled, read back, then disabled, and each status call checks what the call before it left
// behind.
TEST(Headless, TheRealClientWorksAgainstItInAFreshHome) {
    testing_support::TempDir home;
    ServeProcess app(KESSA_APP_HEADLESS, home.path(), {});
    const std::string socket = app.socket();
    // An assertion that stops the test, because every client call below connects to this path.
    ASSERT_EQ(socket, (home.path() / ".config/kessa/run/kessa.sock").string());

    EXPECT_EQ(kessa(home.path(), socket, {"ping"}).out, "pong\n");
    // The version is spelled out, so a version bump has to change this line too.
    EXPECT_EQ(kessa(home.path(), socket, {"system", "version"}).out, "{\n  \"version\": \"0.1.0-beta.21\"\n}\n");
    const Ran list = kessa(home.path(), socket, {"workspace", "list"});
    // A random (version 4) UUID in upper case: the third group starts with 4 and the fourth with
    // 8, 9, A or B, as in "-4C1E-9F02-". Lower-case hex would fail.
    EXPECT_TRUE(std::regex_search(list.out, std::regex("\"id\": \"[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\"")))
        << list.out;
    EXPECT_NE(list.out.find("\"title\": \"default\""), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\"cwd\": \"" + home.path().string() + "\""), std::string::npos) << list.out;

    EXPECT_EQ(kessa(home.path(), socket, {"sandbox", "status"}).out, "{\n  \"enabled\": false\n}\n");
    EXPECT_EQ(kessa(home.path(), socket, {"sandbox", "enable"}, {"KESSA_TOKEN=some-token"}).out, "{\n  \"ok\": true\n}\n");
    const Ran enabled = kessa(home.path(), socket, {"sandbox", "status"});
    // Compared as parsed JSON, so key order and spacing don't count here, unlike in the exact text
    // comparisons around it.
    EXPECT_EQ(withoutPlan(enabled.out), kessa::base::json::Json({{"allow_network", true},
                                                                 {"enabled", true},
                                                                 {"enforcement", "enforcing"},
                                                                 {"root_dir", home.path().string()}}))
        << enabled.out;
    // Asked while the sandbox is still enabled, so the error comes from the unknown id and not
    // from a sandbox that is off.
    const Ran other = kessa(home.path(), socket, {"sandbox", "status", "--id", "other"});  // no such workspace
    EXPECT_EQ(other.code, 1);
    // Both streams are joined, so the test fixes the message but not which stream carries it.
    EXPECT_EQ(other.out + other.err, "Error -32602: Workspace not found\n");
    EXPECT_EQ(kessa(home.path(), socket, {"sandbox", "disable"}).out, "{\n  \"ok\": true\n}\n");
    EXPECT_EQ(kessa(home.path(), socket, {"sandbox", "status"}).out, "{\n  \"enabled\": false\n}\n");

    const Ran create = kessa(home.path(), socket, {"workspace", "create"});
    EXPECT_EQ(create.code, 1);
    EXPECT_EQ(create.out + create.err, "Error -32601: Method not found: workspace.create\n");

    EXPECT_EQ(app.stop(), 0);
    EXPECT_FALSE(fs::exists(socket));
}

// The blocks share one home, which admits one running instance at a time, so each server has to be
// gone before the next block starts its own.
TEST(Headless, TheSocketIsTheArgumentElseTheEnvironmentElseTheDefault) {
    testing_support::TempDir home;
    const std::string fromArgument = (home.path() / "a" / "s.sock").string();
    const std::string fromEnvironment = (home.path() / "e" / "s.sock").string();
    {
        ServeProcess app(KESSA_APP_HEADLESS, home.path(), {"--socket", fromArgument},
                         {"KESSA_SOCKET_PATH=" + fromEnvironment});
        EXPECT_EQ(app.socket(), fromArgument);
    }
    {
        ServeProcess app(KESSA_APP_HEADLESS, home.path(), {}, {"KESSA_SOCKET_PATH=" + fromEnvironment});
        EXPECT_EQ(app.socket(), fromEnvironment);
        EXPECT_EQ(kessa(home.path(), fromEnvironment, {"ping"}).out, "pong\n");
        EXPECT_EQ(app.stop(), 0);
    }
    {
        // A variable that is set but empty counts as not set: the default path is used, not an
        // empty one.
        ServeProcess app(KESSA_APP_HEADLESS, home.path(), {}, {"KESSA_SOCKET_PATH="});
        EXPECT_EQ(app.socket(), (home.path() / ".config/kessa/run/kessa.sock").string());
    }
}

TEST(Headless, ExitCodes) {
    testing_support::TempDir home;
    // Bad usage exits with 2, here an unknown option and then an option without its value; a
    // failure to start, further down, exits with 1.
    EXPECT_EQ(headless(home.path(), {"--bogus"}).code, 2);
    EXPECT_EQ(headless(home.path(), {"--socket"}).code, 2);

    const fs::path taken = home.path() / "run" / "taken";
    fs::create_directories(taken.parent_path());
    ::chmod(taken.parent_path().c_str(), 0700);
    // A plain file holds the path, so bind fails with EADDRINUSE, which is 98 on Linux. A server
    // that cleared the path before binding would start instead, and the checks below would fail.
    testing_support::write_file(taken, "not a socket");
    const Ran failed = headless(home.path(), {"--socket", taken.string()});
    EXPECT_EQ(failed.code, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find("kessa: failed to start IPC server: Failed to bind socket: errno 98\n"), std::string::npos)
        << failed.err;
}

// Open client connections do not hold up a SIGTERM.
TEST(Headless, SigtermEndsAtOnceDespiteAnOpenConnection) {
    testing_support::TempDir home;
    ServeProcess app(KESSA_APP_HEADLESS, home.path(), {});
    ipc_testing::RawClient idle(app.socket());
    ASSERT_TRUE(idle.connected());
    // Without a newline the request never completes, so the connection is still open and
    // mid-request when the stop comes.
    idle.send("{\"jsonrpc\":\"2.0\",");  // an unfinished line
    EXPECT_EQ(app.stop(), 0);
    EXPECT_FALSE(fs::exists(app.socket()));
}

}  // namespace
}  // namespace headless_test
