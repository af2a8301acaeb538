/*
 * Writes messages by joining text piece by piece, which fixes the member order, and reads them
 * through RecordReader. A received line is trimmed, then parsed by from_text, which fills the
 * message through the matching decode overload. Nothing here catches a reader's error, so callers
 * must.
 */
#include "kessa/protocol/wire.hpp"

#include "kessa/base/utf8.hpp"

namespace kessa::protocol {
namespace json = base::json;

namespace {

// Only the key is quoted; value_text must already be JSON. Key id with text 1 gives "id":1, and a
// plain string must go through quote first.
std::string member(std::string_view key, const std::string& value_text) {
    return json::quote(key) + ":" + value_text;
}

std::string id_text(const std::optional<Json>& id) { return id ? json::compact(*id) : "null"; }

}  // namespace

std::string encode(const RpcRequest& request) {
    return "{" + member("jsonrpc", json::quote(request.jsonrpc)) + "," + member("method", json::quote(request.method)) +
           "," + member("params", json::compact(request.params)) + "," + member("id", id_text(request.id)) + "}";
}

std::string encode(const RpcResponse& response) {
    std::string out = "{" + member("jsonrpc", json::quote(response.jsonrpc()));
    // Tests presence, not content: a result that holds JSON null is still written, as
    // "result":null.
    if (const auto& result = response.result()) out += "," + member("result", json::compact(*result));
    if (const auto& error = response.error()) {
        out += "," + member("error", "{" + member("code", std::to_string(error->code)) + "," +
                                         member("message", json::quote(error->message)));
        // Added before the brace below closes the error object, so data lands inside it.
        if (error->data) out += "," + member("data", json::compact(*error->data));
        out += "}";
    }
    return out + "," + member("id", id_text(response.id())) + "}";
}

void decode(const json::Value& v, RpcRequest& out) {
    std::optional<Json> params;
    json::RecordReader("RpcRequest")
        .required("jsonrpc", out.jsonrpc)
        .required("method", out.method)
        .optional("params", params)
        .optional("id", out.id)
        .read(v);
    // An absent params ends up as JSON null, which encode can write without a special case.
    out.params = params.value_or(Json());
}

void decode(const json::Value& v, RpcError& out) {
    json::RecordReader("RpcError")
        .required("code", out.code)
        .required("message", out.message)
        .optional("data", out.data)
        .read(v);
}

void decode(const json::Value& v, RpcResponse& out) {
    // Read into locals because the reply's members are private; building it through the
    // constructor also turns a null id into none.
    std::string jsonrpc;
    std::optional<Json> result, id;
    std::optional<RpcError> error;
    json::RecordReader("RpcResponse")
        .required("jsonrpc", jsonrpc)
        .optional("result", result)
        .optional("error", error)
        .optional("id", id)
        .read(v);
    out = RpcResponse(std::move(jsonrpc), std::move(result), std::move(error), std::move(id));
}

RpcRequest decode_request(std::string_view text) { return json::from_text<RpcRequest>(text); }

RpcResponse decode_response(std::string_view text) { return json::from_text<RpcResponse>(text); }

// Trimming takes off the line ending, so a line ending in a carriage return and line feed reads
// the same as the bare object.
RpcRequest read_request_line(std::string_view line) { return decode_request(base::trim_unicode_whitespace(line)); }

RpcResponse read_response_line(std::string_view line) {
    return decode_response(base::trim_unicode_whitespace(line));
}

// The line feed marks the end of the reply, which works because the compact form contains none
// itself.
std::string response_line(const RpcResponse& response) { return encode(response) + "\n"; }

}  // namespace kessa::protocol
