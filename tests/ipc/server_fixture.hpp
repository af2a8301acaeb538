#pragma once
// A control server on a real socket in a temporary folder, and the request lines tests send.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "kessa/ipc/server.hpp"
#include "raw_client.hpp"
#include "temp_home.hpp"

namespace ipc_testing {

// Until the facade's handler is at hand: ping and method-not-found, nothing else.
inline kessa::ipc::RpcHandler test_handler() {
    using kessa::protocol::RpcResponse;
    return [](kessa::protocol::RpcRequest r) {
        if (r.method == "ping") return RpcResponse::success(r.id, {{"pong", true}});
        return RpcResponse::method_not_found(r.id, r.method);
    };
}

class ServerTest : public ::testing::Test {
protected:
    testing_support::TempDir dir;
    std::filesystem::path socket_path = dir.path() / "run" / "kessa.sock";
    std::unique_ptr<kessa::ipc::IpcServer> server;

    void start(kessa::ipc::AccessMode mode = kessa::ipc::AccessMode::open(), kessa::ipc::ServerOptions options = {}) {
        server = std::make_unique<kessa::ipc::IpcServer>(socket_path, std::move(mode), test_handler(), options);
        server->run();
    }
    std::unique_ptr<RawClient> connect() { return std::make_unique<RawClient>(socket_path); }
};

inline std::string ping(int id) { return R"({"jsonrpc":"2.0","method":"ping","params":{},"id":)" + std::to_string(id) + "}\n"; }
inline std::string pong(int id) { return R"({"jsonrpc":"2.0","result":{"pong":true},"id":)" + std::to_string(id) + "}\n"; }
inline const std::string kParseError = R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"},"id":null})" "\n";

}  // namespace ipc_testing
