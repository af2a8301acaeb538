/*
 * Builds requests and replies with the version filled in. The failure shortcuts go through error,
 * which like success ends in the full constructor, the one place where a null id is dropped.
 */
#include "kessa/protocol/message.hpp"

namespace kessa::protocol {
namespace {

constexpr std::string_view kVersion = "2.0";

// JSON null as an id is the same as no id.
std::optional<Json> normal_id(std::optional<Json> id) {
    // Only null is dropped; 0, false and an empty string remain ids.
    if (id && id->is_null()) return std::nullopt;
    return id;
}

}  // namespace

RpcRequest RpcRequest::make(std::string method, Json params) {
    // The id is the same for each request made here, so it cannot tell which of several requests a
    // reply answers.
    return RpcRequest{std::string(kVersion), std::move(method), std::move(params), Json(1)};
}

RpcResponse::RpcResponse(std::string jsonrpc, std::optional<Json> result, std::optional<RpcError> error,
                         std::optional<Json> id)
    : jsonrpc_(std::move(jsonrpc)), result_(std::move(result)), error_(std::move(error)), id_(normal_id(std::move(id))) {}

RpcResponse RpcResponse::success(std::optional<Json> id, Json result) {
    return RpcResponse(std::string(kVersion), std::move(result), std::nullopt, std::move(id));
}

RpcResponse RpcResponse::error(std::optional<Json> id, std::int32_t code, std::string message) {
    return RpcResponse(std::string(kVersion), std::nullopt, RpcError{code, std::move(message), std::nullopt},
                       std::move(id));
}

RpcResponse RpcResponse::parse_error() { return error(std::nullopt, PARSE_ERROR, "Parse error"); }

RpcResponse RpcResponse::method_not_found(std::optional<Json> id, std::string_view method) {
    // The name is copied into the message, so the view need not outlive this call.
    return error(std::move(id), METHOD_NOT_FOUND, "Method not found: " + std::string(method));
}

RpcResponse RpcResponse::internal_error(std::optional<Json> id, std::string message) {
    return error(std::move(id), INTERNAL_ERROR, std::move(message));
}

}  // namespace kessa::protocol
