#pragma once
// The three JSON-RPC 2.0 messages of the control protocol and the five error codes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kessa/base/json.hpp"

namespace kessa::protocol {

using Json = base::json::Json;

inline constexpr std::int32_t PARSE_ERROR = -32700;       // the request line did not decode
inline constexpr std::int32_t INVALID_REQUEST = -32600;   // refused peer
inline constexpr std::int32_t METHOD_NOT_FOUND = -32601;
inline constexpr std::int32_t INVALID_PARAMS = -32602;
inline constexpr std::int32_t INTERNAL_ERROR = -32603;

// A request. The version text is carried but never compared.
struct RpcRequest {
    std::string jsonrpc;
    std::string method;
    Json params;             // null when absent
    std::optional<Json> id;  // none when absent or null

    // What the client sends: version "2.0" and the id 1.
    static RpcRequest make(std::string method, Json params);
};

struct RpcError {
    std::int32_t code = 0;
    std::string message;
    std::optional<Json> data;  // never set by this system; accepted from peers
};

// A reply. Every constructor sets exactly one of result and error; a reply read from a peer may
// carry both, or neither.
class RpcResponse {
public:
    static RpcResponse success(std::optional<Json> id, Json result);
    static RpcResponse error(std::optional<Json> id, std::int32_t code, std::string message);
    // -32700 "Parse error", with no id.
    static RpcResponse parse_error();
    // -32601 "Method not found: {method}", the method text exactly as received.
    static RpcResponse method_not_found(std::optional<Json> id, std::string_view method);
    static RpcResponse internal_error(std::optional<Json> id, std::string message);

    // Any combination, as a reader meets it. A null id is the same as none.
    RpcResponse() = default;
    RpcResponse(std::string jsonrpc, std::optional<Json> result, std::optional<RpcError> error,
                std::optional<Json> id);

    const std::string& jsonrpc() const { return jsonrpc_; }
    const std::optional<Json>& result() const { return result_; }
    const std::optional<RpcError>& error() const { return error_; }
    const std::optional<Json>& id() const { return id_; }

private:
    std::string jsonrpc_;
    std::optional<Json> result_;
    std::optional<RpcError> error_;
    std::optional<Json> id_;
};

}  // namespace kessa::protocol
