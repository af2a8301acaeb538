#pragma once
// The application's JSON-RPC 2.0 messages and the rules by which one socket line becomes a
// request: a line that is not UTF-8 or is blank is dropped, any other line that is not a request
// object draws the parse-error reply.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "kessa/app/controller/any_codable.hpp"

namespace kessa::app::controller {

struct JsonRpcError {
    std::int64_t code = 0;
    std::string message;
    std::optional<AnyCodable> data;
};

struct JsonRpcRequest {
    std::string jsonrpc;  // carried, never compared
    std::string method;
    std::optional<AnyCodable> params;  // none when absent or null
    std::optional<AnyCodable> id;      // none when absent or null: a notification
};

struct JsonRpcResponse {
    std::string jsonrpc = "2.0";
    std::optional<AnyCodable> result;
    std::optional<JsonRpcError> error;
    std::optional<AnyCodable> id;

    static JsonRpcResponse success(std::optional<AnyCodable> id, AnyCodable result);
    static JsonRpcResponse failure(std::optional<AnyCodable> id, std::int64_t code, std::string message);
    // -32700 "Parse error" with a null id.
    static JsonRpcResponse parseError();
};

// What a method gives: a result and no error, or an error and no result.
struct RpcOutcome {
    std::optional<AnyCodable> result;
    std::optional<JsonRpcError> error;
};

// The error codes the application answers with.
inline constexpr std::int64_t kParseError = -32700;
inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kInternalError = -32603;

// What a line (without its line feed) asks for. A parse error carries the reason for the log,
// which never holds the line's own bytes.
struct DroppedLine {};
struct UnreadableLine {
    std::string reason;
};
using RequestLine = std::variant<DroppedLine, UnreadableLine, JsonRpcRequest>;
RequestLine readRequestLine(std::string_view line);

// The compact reply text without its line feed: jsonrpc, then result or error, then id (null
// when none).
std::string encodeResponse(const JsonRpcResponse& response);

}  // namespace kessa::app::controller
