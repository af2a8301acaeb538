// The facade's three socket operations: start binds before it returns, stop really stops.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "kessa/bridge/kessa_bridge.hpp"
#include "kessa/ipc/server.hpp"
#include "log_capture.hpp"
#include "raw_client.hpp"
#include "temp_home.hpp"

using namespace ipc_testing;
using kessa::bridge::BridgeError;
using kessa::bridge::KessaBridge;
namespace fs = std::filesystem;

namespace {

// Drives a KessaBridge through start, stop and destruction, and judges each step from outside: by
// the socket file, replies to a raw client, log records and thrown errors. The fixture supplies a
// temporary home and the socket path expected inside it. Each test builds its own facade, which is
// gone before the fixture removes that home. A test that changes the environment does so before
// constructing the facade that should see the change.
class BridgeSocketTest : public ::testing::Test {
protected:
    testing_support::TempHome home;
    // Computed from home, so it has to stay declared after it: members are initialised in
    // declaration order.
    fs::path expected_path = home.path() / ".config" / "kessa" / "run" / "kessa.sock";

    // A value inherited from the shell that runs the tests would fail the checks that the variable
    // is still unset after a start.
    void SetUp() override { home.unset("KESSA_SOCKET_PATH"); }
    static ino_t inode(const fs::path& p) {
        // Starts zeroed, so a path that lstat cannot read gives inode 0 and not a leftover value.
        struct stat st{};
        ::lstat(p.c_str(), &st);
        return st.st_ino;
    }
};

}  // namespace

// The process environment is not touched: setenv races with every other thread's getenv.
TEST_F(BridgeSocketTest, StartBindsBeforeItReturnsAndLeavesTheEnvironmentAlone) {
    KessaBridge bridge;
    EXPECT_EQ(bridge.socket_path(), expected_path.string());
    bridge.start_ipc_server();
    EXPECT_EQ(std::getenv("KESSA_SOCKET_PATH"), nullptr);
    // Pings at once, with no wait or retry, which is what shows that the socket was ready when the
    // start returned.
    EXPECT_EQ(ping_through(expected_path), pong(1));
}

// Callbacks arrive on the thread that made the change: for a socket request that is the thread
// the server started, never the thread that registered the callback.
TEST_F(BridgeSocketTest, ACallbackFiredByARequestArrivesOnTheServersThread) {
    struct ThreadOfCallback : kessa::bridge::UiCallback {
        std::atomic<pid_t>* seen;
        // gettid gives the kernel's thread id, the same number that names the entries of
        // /proc/self/task, so the two can be compared.
        void note() { seen->store(static_cast<pid_t>(::gettid())); }
        void workspace_changed(const std::string&) override { note(); }
        void workspace_list_changed() override { note(); }
        void notification_received(const std::string&, const std::string&, const std::string&) override { note(); }
        void agent_status_changed(const std::string&, bool) override { note(); }
        void queue_entry_completed(const std::string&, bool) override { note(); }
        void pane_layout_changed(const std::string&) override { note(); }
        void config_changed() override { note(); }
    };
    auto threads = [] {
        std::set<pid_t> ids;
        for (const auto& task : fs::directory_iterator("/proc/self/task")) ids.insert(std::stoi(task.path().filename()));
        return ids;
    };
    // Declared before the bridge so that it outlives it: the callback handed over below keeps a
    // raw pointer to it.
    std::atomic<pid_t> seen{0};
    KessaBridge bridge;
    auto callback = std::make_unique<ThreadOfCallback>();
    callback->seen = &seen;
    bridge.set_ui_callback(std::move(callback));

    // Taken just before the start, so that the ids found only afterwards belong to threads the
    // start created.
    const std::set<pid_t> before = threads();
    bridge.start_ipc_server();
    std::set<pid_t> started;
    for (pid_t id : threads())
        if (!before.count(id)) started.insert(id);
    ASSERT_EQ(started.size(), 1u) << "the server runs on one thread of its own";

    RawClient client(expected_path);
    ASSERT_TRUE(client.send(R"({"jsonrpc":"2.0","method":"workspace.create","params":{"title":"T"},"id":1})" "\n"));
    // Waiting for the reply keeps the checks below from running before the request was handled,
    // when seen could still be 0.
    ASSERT_TRUE(client.read_line().has_value());
    EXPECT_NE(seen.load(), 0) << "no callback came";
    EXPECT_NE(seen.load(), static_cast<pid_t>(::gettid()));
    EXPECT_EQ(seen.load(), *started.begin());
}

TEST_F(BridgeSocketTest, ASecondStartLeavesTheRunningServerAlone) {
    KessaBridge bridge;
    bridge.start_ipc_server();
    RawClient before(expected_path);
    // Removing and binding the socket again would normally show as a new inode; the connection
    // opened earlier shows that the server behind it still answers.
    const ino_t first = inode(expected_path);
    bridge.start_ipc_server();
    EXPECT_EQ(inode(expected_path), first);
    ASSERT_TRUE(before.send(ping(1)));
    EXPECT_EQ(before.read_line(), pong(1));
}

TEST_F(BridgeSocketTest, StopClosesConnectionsRemovesTheFileAndStartsAgain) {
    testing_support::LogCapture logs;
    KessaBridge bridge;
    bridge.start_ipc_server();
    RawClient open_connection(expected_path);
    ASSERT_TRUE(open_connection.connected());

    bridge.stop_ipc_server();
    EXPECT_TRUE(open_connection.closed_within(1s));
    // symlink_status does not follow links, so even a dangling link left at the path would count
    // as existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(expected_path)));
    bridge.stop_ipc_server();  // nothing runs: only the record
    int stopped = 0;
    for (const auto& r : logs.records()) stopped += r.module == "kessa_bridge" && r.message == "IPC server stopped";
    EXPECT_EQ(stopped, 2);

    bridge.start_ipc_server();
    EXPECT_EQ(ping_through(expected_path), pong(1));
}

TEST_F(BridgeSocketTest, TheFacadeStopsItsServerWhenItGoes) {
    {
        // The inner scope destroys the facade, with no explicit stop, before the path is checked.
        KessaBridge bridge;
        bridge.start_ipc_server();
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(expected_path)));
}

TEST_F(BridgeSocketTest, FailuresToBindAreIpcErrors) {
    KessaBridge bridge;
    // Another server holds the path: it is left alone and the variable stays unset.
    kessa::ipc::IpcServer other(expected_path, kessa::ipc::AccessMode::open(),
                                [](kessa::protocol::RpcRequest) { return kessa::protocol::RpcResponse::parse_error(); });
    try {
        bridge.start_ipc_server();
        FAIL() << "started over a live server";
    } catch (const BridgeError& e) {
        EXPECT_EQ(e.kind(), BridgeError::Kind::IpcError);
        EXPECT_EQ(e.message(), "IPC error: a server is already listening on " + expected_path.string());
    }
    EXPECT_EQ(std::getenv("KESSA_SOCKET_PATH"), nullptr);

    // The socket's folder cannot be made.
    std::ofstream(home.path() / "plain-file") << "x";
    // A plain file stands where a folder is needed, so creating anything beneath it fails with
    // ENOTDIR, even for root, whom a permission check would not stop.
    home.set("XDG_CONFIG_HOME", (home.path() / "plain-file").string());
    KessaBridge elsewhere;
    try {
        elsewhere.start_ipc_server();
        FAIL() << "started without a folder";
    } catch (const BridgeError& e) {
        EXPECT_EQ(e.kind(), BridgeError::Kind::IpcError);
        EXPECT_EQ(e.message(), "IPC error: Failed to create runtime dir: " + (home.path() / "plain-file" / "kessa").string() +
                                   ": Not a directory");
    }
}
