// The facade's three socket operations: start binds before it returns, stop really stops.
#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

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

class BridgeSocketTest : public ::testing::Test {
protected:
    testing_support::TempHome home;
    fs::path expected_path = home.path() / ".config" / "kessa" / "run" / "kessa.sock";

    void SetUp() override { home.unset("KESSA_SOCKET_PATH"); }
    static ino_t inode(const fs::path& p) {
        struct stat st{};
        ::lstat(p.c_str(), &st);
        return st.st_ino;
    }
};

}  // namespace

TEST_F(BridgeSocketTest, StartBindsBeforeItReturnsAndSetsTheVariable) {
    KessaBridge bridge;
    EXPECT_EQ(bridge.socket_path(), expected_path.string());
    bridge.start_ipc_server();
    EXPECT_STREQ(std::getenv("KESSA_SOCKET_PATH"), expected_path.c_str());
    EXPECT_EQ(ping_through(expected_path), pong(1));
}

TEST_F(BridgeSocketTest, ASecondStartLeavesTheRunningServerAlone) {
    KessaBridge bridge;
    bridge.start_ipc_server();
    RawClient before(expected_path);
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
