// The real `kessa` client against the facade's server in kessa-core-serve, over a real socket.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <sys/stat.h>

#include "client_fixture.hpp"
#include "kessa/base/json.hpp"
#include "kessa/base/process.hpp"
#include "raw_client.hpp"
#include "serve_process.hpp"

using client_testing::Outcome;
using client_testing::run_kessa;
using ipc_testing::ServeProcess;
namespace fs = std::filesystem;

namespace {

// Runs the client as a process of its own against a separate server process and compares exit
// status, output and error text, mostly to the letter, so a change of wording or layout fails
// here. The fixture holds a temporary home and at most one server. start replaces that server, and
// kessa hands its socket path to the client, so start has to come first. Two tests go round these
// helpers: one lets the client find the default path, the other launches the server directly under
// a time limit.
const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// The "id" of a result printed as {"id": "..."}.
std::string printed_id(const Outcome& o) {
    // The false turns parse exceptions off: output that is not JSON becomes a discarded value,
    // fails is_object and gives the caller an empty string.
    auto j = nlohmann::json::parse(o.out, nullptr, false);
    if (!j.is_object() || !j.contains("id")) return "";
    return j["id"].get<std::string>();
}

class CliEndToEnd : public ::testing::Test {
protected:
    testing_support::TempDir home;
    // Declared after home and so destroyed before it: the server goes while its folder still
    // exists.
    std::unique_ptr<ServeProcess> serve;

    void start(const std::vector<std::string>& args = {}) {
        serve.reset();  // one server per path: the earlier one goes first
        serve = std::make_unique<ServeProcess>(home.path(), args);
        // A failed ASSERT returns from start only; the calling test carries on.
        ASSERT_FALSE(serve->socket().empty()) << "kessa-core-serve printed no socket path";
    }
    // Needs an earlier start, since it dereferences serve. The server need not still be running:
    // its path is also used after a stop, to see how the client reports that.
    Outcome kessa(const std::vector<std::string>& args, std::vector<std::string> env = {}, std::string input = {}) {
        env.push_back("KESSA_SOCKET_PATH=" + serve->socket());
        return run_kessa(args, home.path(), std::move(env), std::move(input));
    }
};

}  // namespace

TEST_F(CliEndToEnd, ServerAndClientAgreeOnTheDefaultPath) {
    start();
    EXPECT_EQ(serve->socket(), (home.path() / ".config/kessa/run/kessa.sock").string());
    const Outcome o = run_kessa({"ping"}, home.path());  // no KESSA_SOCKET_PATH: the default path
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "pong\n");
}

TEST_F(CliEndToEnd, SystemCommands) {
    start();
    Outcome o = kessa({"system", "version"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "{\n  \"version\": \"0.1.0-beta.21\"\n}\n");
    o = kessa({"system", "config"});
    EXPECT_EQ(o.status, 0) << o.err;
    const auto config = nlohmann::json::parse(o.out, nullptr, false);
    ASSERT_TRUE(config.is_object()) << o.out;
    // Without this check an empty object would pass the loop below with nothing tested.
    EXPECT_FALSE(config.empty());
    for (const auto& [key, value] : config.items()) EXPECT_TRUE(value.is_string()) << key;
}

TEST_F(CliEndToEnd, WorkspacesAreCreatedListedAndSelectedByIndex) {
    start();
    Outcome first = kessa({"workspace", "create", "--title", "Alpha", "--cwd", "/srv/alpha"});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string alpha = printed_id(first);
    // The pattern wants a lower-case version 4 UUID: a 4 opens the third group and 8, 9, a or b
    // the fourth.
    EXPECT_TRUE(std::regex_match(alpha, kUuid)) << first.out;
    const std::string beta = printed_id(kessa({"workspace", "create", "--title", "Beta"}));

    Outcome list = kessa({"workspace", "list"});
    EXPECT_EQ(list.status, 0) << list.err;
    // Beta was created without --cwd and is listed with the home folder. The comparison also fixes
    // the order of the workspaces and of the keys.
    EXPECT_EQ(list.out, "[\n  {\n    \"cwd\": \"/srv/alpha\",\n    \"id\": \"" + alpha +
                            "\",\n    \"title\": \"Alpha\"\n  },\n  {\n    \"cwd\": \"" + home.path().string() +
                            "\",\n    \"id\": \"" + beta + "\",\n    \"title\": \"Beta\"\n  }\n]\n");

    Outcome select = kessa({"workspace", "select", "0"});
    EXPECT_EQ(select.status, 0) << select.err;
    EXPECT_EQ(select.out, "{\n  \"ok\": true\n}\n");
    // Indexes count from 0, so with two workspaces 2 is the first one out of range. It is answered
    // with ok false, not with an error.
    EXPECT_EQ(kessa({"workspace", "select", "2"}).out, "{\n  \"ok\": false\n}\n");
}

TEST_F(CliEndToEnd, QueueTasksFromAFileAndStandardInput) {
    start();
    const fs::path task = home.path() / "task.txt";
    std::ofstream(task) << "refactor the parser";
    // The new task's id alone, one line, as a script wants it.
    Outcome from_file = kessa({"queue", "submit", task.string()});
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    ASSERT_TRUE(from_file.out.ends_with('\n')) << from_file.out;
    // Cuts the last newline only: a second line of output would leave one inside the text and fail
    // the pattern below.
    const std::string one = from_file.out.substr(0, from_file.out.size() - 1);
    // The input ends in a newline and the list below shows it kept as part of the content, whereas
    // the task file had none.
    Outcome from_stdin = kessa({"queue", "submit", "-"}, {}, "write the tests\n");
    ASSERT_EQ(from_stdin.status, 0) << from_stdin.err;
    ASSERT_TRUE(from_stdin.out.ends_with('\n')) << from_stdin.out;
    const std::string two = from_stdin.out.substr(0, from_stdin.out.size() - 1);
    ASSERT_TRUE(std::regex_match(one, kUuid) && std::regex_match(two, kUuid)) << from_file.out << from_stdin.out;

    EXPECT_EQ(kessa({"queue", "list"}).out,
              "[\n  {\n    \"content\": \"refactor the parser\",\n    \"id\": \"" + one +
                  "\",\n    \"status\": \"Queued\"\n  },\n  {\n    \"content\": \"write the tests\\n\",\n    \"id\": \"" +
                  two + "\",\n    \"status\": \"Queued\"\n  }\n]\n");

    // The client names the task "entry_id"; the server finds it by that name.
    EXPECT_EQ(kessa({"queue", "cancel", one}).out, "{\n  \"ok\": true\n}\n");
    EXPECT_EQ(nlohmann::json::parse(kessa({"queue", "status", one}).out)["status"], "Cancelled");
    // The second task is still queued, so the cancel reached the named task alone.
    EXPECT_EQ(nlohmann::json::parse(kessa({"queue", "status", two}).out)["status"], "Queued");

    // The server's handler records no audit events, and no workspace means no notifications.
    EXPECT_EQ(kessa({"audit", "list"}).out, "[]\n");
    EXPECT_EQ(kessa({"notification", "list"}).out, "[]\n");
}

TEST_F(CliEndToEnd, MethodsTheServerDoesNotServe) {
    start();
    Outcome o = kessa({"sandbox", "status"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Error -32603: Method SandboxStatus not yet implemented in bridge IPC\n");
    o = kessa({"browser", "navigate", "p1", "https://example.org"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Error -32603: Method requires UI layer (not available via bridge IPC)\n");
}

TEST_F(CliEndToEnd, TokenMode) {
    const fs::path token = home.path() / "token";
    std::ofstream(token) << "s3cret-token\n";
    // The server refuses a token file that group or others may read or write, and a new file's
    // mode depends on the umask, so it is narrowed before the start.
    fs::permissions(token, fs::perms::owner_read | fs::perms::owner_write);
    start({"--mode", "token:" + token.string()});

    // The file's token ends in a newline and this one does not; they match because the server
    // takes the first line and trims it.
    Outcome right = kessa({"ping"}, {"KESSA_TOKEN=s3cret-token"});
    EXPECT_EQ(right.status, 0) << right.err;
    EXPECT_EQ(right.out, "pong\n");

    Outcome wrong = kessa({"ping"}, {"KESSA_TOKEN=guess"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, "Error: Failed to connect to kessa: Authentication failed: "
                         R"({"auth":"denied","error":"access denied: invalid token"})" "\n");

    Outcome none = kessa({"ping"});  // the request line is taken for a wrong token
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.err.starts_with("Error: Failed to connect to kessa: ")) << none.err;
}

TEST_F(CliEndToEnd, TheTokenFileMustBeAPrivateRegularFileOfBoundedSize) {
    const fs::path dir = home.path() / "tokens";
    fs::create_directories(dir);
    // Sets the mode with chmod after writing, because the umask would cut the bits given at
    // creation and modes such as 0602 have to be exact.
    auto file = [&](const std::string& name, const std::string& content, unsigned mode) {
        const fs::path p = dir / name;
        std::ofstream(p) << content;
        ::chmod(p.c_str(), mode);
        return p;
    };
    // Opening a FIFO to read blocks while nobody writes, and /dev/zero never ends, so a server
    // that read before checking the file type would hang here.
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path zero = dir / "zero";
    fs::create_symlink("/dev/zero", zero);
    struct Case {
        fs::path path;
        std::string error;  // empty: it starts
    };
    // "s3cret\n" is 7 bytes: with 4096 - 7 = 4089 spaces the file has exactly 4096 and is
    // accepted, with 4090 it has 4097 and is refused.
    const Case cases[] = {
        {file("good", "s3cret\n", 0600), ""},
        {file("at-the-cap", "s3cret\n" + std::string(4096 - 7, ' '), 0600), ""},
        {file("readable", "s3cret\n", 0644), "may be read or written by other users (mode 644)"},
        {file("group", "s3cret\n", 0640), "may be read or written by other users (mode 640)"},
        {file("writable", "s3cret\n", 0602), "may be read or written by other users (mode 602)"},
        {file("large", "s3cret\n" + std::string(4096 - 6, ' '), 0600), "is larger than 4096 bytes"},
        {fifo, "is not a regular file"},
        {zero, "is not a regular file"},
        {dir, "is not a regular file"},
    };
    for (const auto& c : cases) {
        kessa::base::ProcessOptions options;
        options.env = std::vector<std::string>{"HOME=" + home.path().string(), "PATH=/usr/bin:/bin"};
        // Turns a hang on one of the special files into a failed timed_out check.
        options.timeout = std::chrono::seconds(20);
        const auto socket = (home.path() / "run" / "s.sock").string();
        std::vector<std::string> argv{KESSA_CORE_SERVE, "--socket", socket, "--mode", "token:" + c.path.string()};
        // An accepted file would leave the server running until a signal; a child that ends at
        // once ends it too. --exec goes last because it takes all the arguments after it.
        if (c.error.empty()) argv.insert(argv.end(), {"--exec", "/bin/true"});
        const auto ran = kessa::base::run_process(argv, options);
        ASSERT_TRUE(ran.ok()) << ran.error();
        EXPECT_FALSE(ran->timed_out) << c.path;
        if (c.error.empty()) {
            EXPECT_EQ(ran->exit_code, 0) << c.path << ": " << ran->err;
            EXPECT_EQ(ran->out, socket + "\n");
        } else {
            EXPECT_EQ(ran->exit_code, 2) << c.path;
            // Only the start is compared, as the usage text follows the reason.
            EXPECT_TRUE(ran->err.starts_with("kessa-core-serve: the token file " + c.path.string() + " " + c.error + "\n"))
                << ran->err;
            // The mode is parsed before the server starts, so a refusal comes before the socket
            // path is printed.
            EXPECT_EQ(ran->out, "");
        }
    }
}

TEST_F(CliEndToEnd, AncestryAdmitsTheServersChildAndRefusesOthers) {
    // kessa as the server's child: served; the socket comes from the inherited KESSA_SOCKET_PATH.
    const fs::path socket = home.path() / "private" / "kessa.sock";
    start({"--socket", socket.string(), "--mode", "ancestry", "--exec", KESSA_BINARY, "ping"});
    EXPECT_EQ(serve->socket(), socket.string());
    // The child shares the server's standard output, so its answer follows the line with the
    // socket path.
    EXPECT_EQ(serve->rest_of_output(), "pong\n");
    EXPECT_EQ(serve->wait(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket)));

    // kessa as this test's child: refused with its own process id.
    start({"--mode", "ancestry"});
    Outcome o = kessa({"ping"});
    EXPECT_EQ(o.status, 1);
    // The process id differs on each run, hence a pattern and not fixed text.
    EXPECT_TRUE(std::regex_match(o.err, std::regex("Error -32600: access denied: client PID [0-9]+ is not a descendant of kessa\n")))
        << o.err;

    // The child's exit status is the server's.
    start({"--mode", "ancestry", "--exec", "/bin/sh", "-c", "exit 7"});
    EXPECT_EQ(serve->wait(), 7);
}

TEST_F(CliEndToEnd, ConnectionRefusedOnceTheServerHasStopped) {
    start();
    ASSERT_EQ(kessa({"ping"}).status, 0);
    EXPECT_EQ(serve->stop(), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(serve->socket())));
    Outcome gone = kessa({"ping"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, "Error: Failed to connect to kessa: No such file or directory\n");

    // Puts a socket file without a listener at the path, so connecting fails with "Connection
    // refused", where the missing file above gave "No such file or directory".
    ipc_testing::make_stale_socket(serve->socket());
    Outcome refused = kessa({"ping"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "Error: Failed to connect to kessa: Connection refused\n");
}
