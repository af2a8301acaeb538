// The system group and the top-level "ping".
#include "commands/groups.hpp"
#include "output.hpp"

namespace kessa::cli::commands {
namespace {

// Any answer but an error is a pong; what the result holds is not looked at.
int ping(const Invocation& in) {
    auto reply = send_command(in);
    if (reply.error()) return print_error_reply(*reply.error());
    write_stdout("pong\n");
    return 0;
}

constexpr Command kCommands[] = {
    {"version", "Get kessa version", Method::GetVersion},
    {"config", "Get current configuration", Method::GetConfig},
};

}  // namespace

const Command kPing{"ping", "Check if kessa is running", Method::Ping, {}, ping};
const Group kSystem{"system", "System commands", kCommands};

}  // namespace kessa::cli::commands
