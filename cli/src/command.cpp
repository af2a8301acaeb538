/*
 * Turns the parsed values of a command line into a JSON params object, sends it under the method's
 * wire name and prints the reply; the command's argument rows decide which keys are sent.
 */
#include "command.hpp"

#include "output.hpp"
#include "transport.hpp"

namespace kessa::cli {

const Json* Values::find(std::string_view id) const {
    auto it = values_.find(id);
    return it == values_.end() ? nullptr : &it->second;
}

std::optional<std::string> Values::text(std::string_view id) const {
    const Json* v = find(id);
    // A value of another kind, such as a Count stored as a number, reads as absent.
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

Json params_of(const Command& command, const Values& values) {
    Json params = Json::object();
    for (const auto& arg : command.args) {
        if (arg.param.empty()) continue;
        if (const Json* v = values.find(arg.id))
            params[std::string(arg.param)] = *v;
        else if (!arg.omitted_when_absent)
            params[std::string(arg.param)] = nullptr;
    }
    return params;
}

protocol::RpcResponse send_command(const Invocation& invocation) {
    const Command& c = invocation.command;
    return send_rpc(invocation.endpoint, protocol::wire_name(c.method), params_of(c, invocation.values));
}

int run_standard(const Invocation& invocation) { return print_response(send_command(invocation)); }

}  // namespace kessa::cli
