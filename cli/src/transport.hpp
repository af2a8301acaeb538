#pragma once
// One exchange on the control socket: connect, the token line when KESSA_TOKEN is set, one
// request line, one reply line. Plain blocking I/O; writes never raise SIGPIPE.
#include <string>
#include <string_view>

#include "kessa/protocol/message.hpp"

namespace kessa::cli {

// The reply to the request `method` with `params` and the id 1. Every failure of the exchange
// is a Failure whose text is "Failed to connect to kessa: {cause}".
protocol::RpcResponse send_rpc(const std::string& socket_path, std::string_view method, protocol::Json params);

// The exchange itself; a Failure carries the cause's text.
protocol::RpcResponse send_request(const std::string& socket_path, const protocol::RpcRequest& request);

}  // namespace kessa::cli
