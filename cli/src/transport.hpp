#pragma once
// One exchange on the control socket: connect, the token line when KESSA_TOKEN is set, one
// request line, one reply line. The whole exchange has a time limit and each line read has a
// size cap, so a stopped, stuck or hostile server can neither hang a script nor grow the client.
// Writes never raise SIGPIPE.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kessa/protocol/message.hpp"

namespace kessa::cli {

using TimeLimit = std::optional<std::chrono::milliseconds>;  // none: wait as long as it takes

// The longest line the client reads, line feed included.
inline constexpr std::size_t kMaxReplyLine = std::size_t{64} << 20;

// Where a request goes and how long its exchange may take.
struct Endpoint {
    std::string socket_path;
    TimeLimit time_limit;
};

// The reply to the request `method` with `params` and the id 1. Every failure of the exchange
// is a Failure whose text is "Failed to connect to kessa: {cause}".
protocol::RpcResponse send_rpc(const Endpoint& endpoint, std::string_view method, protocol::Json params);

// The exchange itself; a Failure carries the cause's text.
protocol::RpcResponse send_request(const Endpoint& endpoint, const protocol::RpcRequest& request);

}  // namespace kessa::cli
