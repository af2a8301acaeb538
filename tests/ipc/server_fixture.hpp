#pragma once
// The facade's request handler behind a control server on a real socket, in a temporary home,
// and the request lines tests send.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "kessa/bridge/kessa_bridge.hpp"
#include "kessa/bridge/rpc_handler.hpp"
#include "kessa/ipc/server.hpp"
#include "raw_client.hpp"
#include "temp_home.hpp"

namespace ipc_testing {

class ServerTest : public ::testing::Test {
protected:
    testing_support::TempHome home;
    kessa::bridge::KessaBridge bridge;  // for the temporary home
    std::filesystem::path socket_path = home.path() / "run" / "kessa.sock";
    std::unique_ptr<kessa::ipc::IpcServer> server;

    kessa::ipc::RpcHandler handler() { return kessa::bridge::build_bridge_rpc_handler(bridge.shared_state()); }
    void start(kessa::ipc::AccessMode mode = kessa::ipc::AccessMode::open(), kessa::ipc::ServerOptions options = {}) {
        server = std::make_unique<kessa::ipc::IpcServer>(socket_path, std::move(mode), handler(), options);
        server->run();
    }
    std::unique_ptr<RawClient> connect() { return std::make_unique<RawClient>(socket_path); }
    // What a new connection reads after a ping: pong(1) while the server serves.
    std::string ping_once() { return ping_through(socket_path); }
};
inline const std::string kParseError = R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"},"id":null})" "\n";

}  // namespace ipc_testing
