#pragma once
// The wire form of the messages: compact JSON with the members in a fixed order, and strict
// readers (a repeated member fails, unknown members are skipped, the array form is accepted).
// Readers throw base::json::Error: the reader's text with the line and column.
#include <string>
#include <string_view>

#include "kessa/base/json.hpp"
#include "kessa/protocol/message.hpp"

namespace kessa::protocol {

// jsonrpc, method, params, id; every member always written, a missing id as null. No line feed.
std::string encode(const RpcRequest& request);
// jsonrpc, then result and error when present (data only when present), then id, null when none.
// No line feed.
std::string encode(const RpcResponse& response);

RpcRequest decode_request(std::string_view text);
RpcResponse decode_response(std::string_view text);

// One line as it came off the socket: white space around it removed, then exactly one value;
// any text after the value fails.
RpcRequest read_request_line(std::string_view line);
RpcResponse read_response_line(std::string_view line);

// A reply as it goes on the socket: its compact form and one line feed.
std::string response_line(const RpcResponse& response);

// The readers as record decoders of the JSON layer, for composing.
void decode(const base::json::Value& v, RpcRequest& out);
void decode(const base::json::Value& v, RpcResponse& out);
void decode(const base::json::Value& v, RpcError& out);

}  // namespace kessa::protocol
