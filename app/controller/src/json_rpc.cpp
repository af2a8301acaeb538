/*
 * Turns one line of text into a JSON-RPC request and a response back into text. Reading yields a
 * request, a dropped line, or an unreadable line carrying a reason, so malformed JSON comes back
 * as a value and not as an exception. Responses are built by the factories, which fill either the
 * result or the error, and encoding copies them into the protocol's wire type.
 */
#include "kessa/app/controller/json_rpc.hpp"

#include "kessa/base/utf8.hpp"
#include "kessa/ipc/redacted.hpp"
#include "kessa/protocol/wire.hpp"

namespace kessa::app::controller {

namespace json = base::json;

JsonRpcResponse JsonRpcResponse::success(std::optional<AnyCodable> id, AnyCodable result) {
    return JsonRpcResponse{.jsonrpc = "2.0", .result = std::move(result), .error = std::nullopt, .id = std::move(id)};
}

JsonRpcResponse JsonRpcResponse::failure(std::optional<AnyCodable> id, std::int64_t code, std::string message) {
    return JsonRpcResponse{.jsonrpc = "2.0",
                           .result = std::nullopt,
                           .error = JsonRpcError{.code = code, .message = std::move(message), .data = std::nullopt},
                           .id = std::move(id)};
}

// Carries no id, since a line that could not be parsed gives none to echo.
JsonRpcResponse JsonRpcResponse::parseError() { return failure(std::nullopt, kParseError, "Parse error"); }

namespace {

// An absent member and an explicit null both become nullopt, so a request with "id": null reads
// the same as one without an id.
std::optional<AnyCodable> present(const std::optional<json::Json>& value) {
    if (!value || value->is_null()) return std::nullopt;
    return AnyCodable::fromJson(*value);
}

}  // namespace

// Invalid UTF-8 and lines of only spaces and tabs are dropped before the parser sees them.
RequestLine readRequestLine(std::string_view line) {
    if (!base::is_valid_utf8(line)) return DroppedLine{};
    const std::string_view text = base::trim_spaces_and_tabs(line);
    if (text.empty()) return DroppedLine{};
    try {
        const json::Document doc = json::Document::parse(text);
        // Only the object form is a request: the project's record reader would also take an array.
        if (!doc.root().is_object()) return UnreadableLine{"the line is not a JSON object"};
        JsonRpcRequest request;
        std::optional<json::Json> params, id;
        try {
            json::RecordReader("JsonRpcRequest")
                .required("jsonrpc", request.jsonrpc)
                .required("method", request.method)
                .optional("params", params)
                .optional("id", id)
                .read_object(doc.root(), "a request object");
        } catch (const json::DecodeError& e) {
            // Thrown again through the document that was parsed, and still inside the outer try,
            // so decode failures leave by the same redacted path as syntax errors.
            throw doc.error(e);
        }
        request.params = present(params);
        request.id = present(id);
        return request;
    } catch (const json::Error& e) {
        return UnreadableLine{ipc::redacted(e)};
    }
}

std::string encodeResponse(const JsonRpcResponse& response) {
    std::optional<protocol::RpcError> error;
    if (response.error) {
        error = protocol::RpcError{.code = static_cast<std::int32_t>(response.error->code),
                                   .message = response.error->message,
                                   .data = std::nullopt};
        // Data is set only when the response has it; otherwise the member stays nullopt.
        if (response.error->data) error->data = response.error->data->toJson();
    }
    std::optional<json::Json> result, id;
    if (response.result) result = response.result->toJson();
    if (response.id) id = response.id->toJson();
    return protocol::encode(protocol::RpcResponse(response.jsonrpc, std::move(result), std::move(error), std::move(id)));
}

}  // namespace kessa::app::controller
