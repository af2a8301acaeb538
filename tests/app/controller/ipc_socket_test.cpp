// The socket file, its folder and the peers the application's server refuses or confines.
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <fstream>

#include "../../ipc/child.hpp"
#include "ipc_fixture.hpp"
#include "kessa/base/proc.hpp"
#include "stderr_capture.hpp"

namespace controller_test {
namespace {

namespace fs = std::filesystem;

mode_t modeOf(const std::string& path) {
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st.st_mode;
}

std::string pingThrough(const std::string& path) {
    std::string reply;
    whileServing([&] {
        RawClient client(path);
        client.send(pingRequest("1"));
        reply = client.read_line().value_or("<nothing>");
    });
    return reply;
}

TEST_F(IpcTest, FolderAndSocketAreTheOwnersOnlyAndTheEnvironmentIsUntouched) {
    home.unset("KESSA_SOCKET_PATH");
    start();
    EXPECT_EQ(modeOf(fs::path(socketPath).parent_path()), S_IFDIR | 0700);
    EXPECT_EQ(modeOf(socketPath), S_IFSOCK | 0700);
    // Children get the path in their own environment; the process's own is never written.
    EXPECT_EQ(std::getenv("KESSA_SOCKET_PATH"), nullptr);
    EXPECT_EQ(pingThrough(socketPath), pong("1"));
}

TEST_F(IpcTest, ATakenPathIsLeftInPlaceAndAStaleSocketIsReplaced) {
    home.unset("KESSA_SOCKET_PATH");
    fs::create_directories(fs::path(socketPath).parent_path(), *std::make_unique<std::error_code>());
    ::chmod(fs::path(socketPath).parent_path().c_str(), 0700);

    testing_support::write_file(socketPath, "keep me");
    EXPECT_EQ(startError(), "Failed to bind socket: errno 98");
    EXPECT_EQ(std::ifstream(socketPath).rdbuf() ? std::string(std::istreambuf_iterator<char>(std::ifstream(socketPath).rdbuf()), {}) : "", "keep me");
    EXPECT_EQ(std::getenv("KESSA_SOCKET_PATH"), nullptr);
    fs::remove(socketPath);

    {  // a live server
        const int live = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        socketPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(live, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(live, 4), 0);
        EXPECT_EQ(startError(), "Failed to bind socket: errno 98");
        EXPECT_TRUE(S_ISSOCK(modeOf(socketPath)));
        ::close(live);
    }
    // What the closed server left is stale now.
    start();
    EXPECT_EQ(pingThrough(socketPath), pong("1"));
}

TEST_F(IpcTest, PathsUpTo107BytesWork) {
    testing_support::TempDir shortBase("/tmp");
    auto pathOf = [&](std::size_t length) {
        const std::string folder = (shortBase.path() / "run").string() + "/";
        return folder + std::string(length - folder.size(), 's');
    };
    bridge->setIpcSocketPath(pathOf(108));
    EXPECT_EQ(startError(), "Socket path is too long for sockaddr_un");
    bridge->setIpcSocketPath(pathOf(107));
    start();
    EXPECT_EQ(pingThrough(pathOf(107)), pong("1"));
}

TEST_F(IpcTest, AFolderOthersMayWriteIsRefused) {
    const auto folder = fs::path(socketPath).parent_path();
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0777);
    EXPECT_EQ(startError().rfind("Socket folder is not private: " + folder.string() + ": ", 0), 0u);
}

TEST_F(IpcTest, StopRemovesTheSocketWhileOpenConnectionsGoOn) {
    start();
    std::string before, after;
    bool refused = false;
    whileServing([&] {
        RawClient open(socketPath);
        open.send(pingRequest("1"));
        before = open.read_line().value_or("<nothing>");
        onMainThreadAndWait([&] { bridge->stopIpcServer(); });
        refused = !RawClient(socketPath).connected();
        open.send(pingRequest("2"));
        after = open.read_line().value_or("<nothing>");
        // Once the controller is gone, the connection answers that and nothing else.
        onMainThreadAndWait([&] {
            recorder.reset();
            bridge.reset();
        });
        open.send(request("workspace.list", "3"));
        after += open.read_line().value_or("<nothing>");
    });
    EXPECT_EQ(before, pong("1"));
    EXPECT_TRUE(refused);
    EXPECT_FALSE(fs::exists(socketPath));
    EXPECT_EQ(after, pong("2") + errorReply(-32603, "Bridge unavailable", "3"));
}

// Quitting stops serving at once: a request already waiting on an open connection when it
// happens is never handled, and the connection closes instead of answering it.
TEST_F(IpcTest, StopServingEndsOpenConnectionsWithoutHandlingWhatWaits) {
    start();
    std::string before, after;
    bool closed = false;
    whileServing([&] {
        RawClient open(socketPath);
        open.send(pingRequest("1"));
        before = open.read_line().value_or("<nothing>");
        // The main loop is held while the request arrives, so it is waiting when serving stops.
        std::promise<void> holding, sent;
        auto main = std::async(std::launch::async, [&] {
            onMainThreadAndWait([&] {
                holding.set_value();
                sent.get_future().wait();
                bridge->stopServing();
            });
        });
        holding.get_future().wait();
        open.send(request("agent_queue.submit", "2", R"({"content":"late"})"));
        sent.set_value();
        main.wait();
        closed = open.closed_within();
        after = readAll(open);
    });
    EXPECT_EQ(before, pong("1"));
    EXPECT_TRUE(closed);
    EXPECT_EQ(after, "");
    EXPECT_TRUE(bridge->queue().entries().empty());
    EXPECT_FALSE(fs::exists(socketPath));
}

TEST_F(IpcTest, APeerOfAnotherUserGetsTheRefusalLine) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    start();
    // Opened to everyone after the start, the server still refuses the stranger.
    ASSERT_EQ(::chmod(home.path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(fs::path(socketPath).parent_path().c_str(), 0711), 0);
    ASSERT_EQ(::chmod(socketPath.c_str(), 0777), 0);
    // A copy of the client the stranger can reach, wherever the build tree lies.
    const std::string client = (home.path() / "kessa").string();
    fs::copy_file(KESSA_CLIENT, client);
    fs::permissions(client, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // Twice: each is refused, and the log says so once, as a warning; a peer that keeps trying
    // fills no log.
    const std::string refusal = "Error -32600: access denied: client runs as user 65534, not as the server's user\n";
    const std::string warning =
        "kessa: IPC connection refused: access denied: client runs as user 65534, not as the server's user\n";
    std::string output;
    const std::string log = testing_support::stderrOf([&] {
        ShellChild stranger("setpriv --reuid 65534 --regid 65534 --clear-groups /bin/sh -c '" + client + " --socket " +
                            socketPath + " ping; " + client + " --socket " + socketPath + " ping'");
        whileServing([&] { output = stranger.finish(); });
    });
    EXPECT_EQ(output, refusal + refusal);
    EXPECT_EQ(log, warning);
}

// What a confined peer gets for the three guarded methods and for ping.
const std::string kConfinedCommands = "'" KESSA_CLIENT " --socket \"$S\" sandbox enable; " KESSA_CLIENT
                                      " --socket \"$S\" sandbox disable; " KESSA_CLIENT " --socket \"$S\" ping'";
const std::string kConfinedOutput =
    "Error -32603: Not permitted from a sandboxed process\n"
    "Error -32603: Not permitted from a sandboxed process\n"
    "pong\n";

TEST_F(IpcTest, APeerUnderNoNewPrivilegesIsConfined) {
    if (kessa::base::proc::no_new_privs(static_cast<std::uint32_t>(::getpid())) == true)
        GTEST_SKIP() << "this test runs with no-new-privileges itself";
    start();
    home.set("S", socketPath);
    ShellChild peer("setpriv --no-new-privs /bin/sh -c " + kConfinedCommands);
    std::string output;
    whileServing([&] { output = peer.finish(); });
    EXPECT_EQ(output, kConfinedOutput);
    EXPECT_FALSE(bridge->sandboxPolicies().find(*bridge->workspaces().activeId()));
}

TEST_F(IpcTest, APeerUnderARegisteredShellIsConfinedAndOthersAreNot) {
    start();
    home.set("S", socketPath);
    // The peer is a grandchild of the registered shell.
    ShellChild shell("/bin/sh -c " + kConfinedCommands);
    bridge->registerSandboxedProcess(static_cast<std::uint32_t>(shell.pid()));
    std::string output;
    whileServing([&] { output = shell.finish(); });
    EXPECT_EQ(output, kConfinedOutput);

    bridge->unregisterSandboxedProcess(static_cast<std::uint32_t>(shell.pid()));
    ShellChild free(KESSA_CLIENT " --socket \"$S\" sandbox enable");
    whileServing([&] { output = free.finish(); });
    EXPECT_EQ(output, "{\n  \"ok\": true\n}\n");
}

}  // namespace
}  // namespace controller_test
