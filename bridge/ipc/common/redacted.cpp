#include "kessa/ipc/redacted.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "kessa/base/utf8.hpp"
#include "kessa/protocol/method.hpp"

namespace kessa::ipc {
namespace {

// The member names of a request, which a decoding failure may name.
bool is_member_name(std::string_view text) {
    return text == "jsonrpc" || text == "method" || text == "params" || text == "id";
}

}  // namespace

std::string redacted(const base::json::Error& error) {
    const std::string_view text = error.description();
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {  // a string value, with its escapes
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
            out += "\"...\"";
        } else if (text[i] == '`') {  // a number, a boolean or a member name
            const std::size_t close = std::min(text.find('`', i + 1), text.size());
            const std::string_view inner = text.substr(i + 1, close - i - 1);
            out += '`';
            out += is_member_name(inner) ? inner : "...";
            out += '`';
            i = close;
        } else {
            out += text[i];
        }
    }
    return fmt::format("{} at line {} column {}", out, error.line(), error.column());
}

std::string method_for_log(std::string_view method) {
    return protocol::parse_method(method) ? base::escaped_quote(method) : std::string("<unknown method>");
}

}  // namespace kessa::ipc
