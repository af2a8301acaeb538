#pragma once
// RpcHandler: what a control server calls for every request it decoded. It runs on the server's
// thread, one request at a time, and its answer is complete when it returns.
#include <functional>

#include "kessa/protocol/message.hpp"

namespace kessa::ipc {

using RpcHandler = std::function<protocol::RpcResponse(protocol::RpcRequest)>;

}  // namespace kessa::ipc
