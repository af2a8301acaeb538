#pragma once
// The client's commands as data: each row holds a command's words, arguments, method and, when
// it does more than print the reply, the function that runs it. The grammar, the help pages and
// the requests are all made from these rows.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kessa/protocol/message.hpp"
#include "kessa/protocol/method.hpp"
#include "transport.hpp"

namespace kessa::cli {

using protocol::Json;
using protocol::Method;

// What a command-line word is read as, and the JSON value it becomes in the params.
enum class Kind {
    Text,          // a string
    OptionalText,  // a string, or null when the option is absent
    Count,         // unsigned 64-bit decimal, a number
    Priority,      // signed 32-bit decimal, a number
    Flag,          // present or not, true or false; takes no value
};

struct Arg {
    std::string_view id;  // the argument id
    char short_letter = 0;
    std::string_view long_name;  // empty: a required positional argument
    std::string_view value_name;
    Kind kind = Kind::Text;
    std::string_view help;
    std::string_view default_text;  // stored when the option is absent
    std::string_view param;         // key in the params; empty: the value stays in the client
    bool omitted_when_absent = false;

    bool positional() const { return long_name.empty(); }
    constexpr Arg with_default(std::string_view text) const {
        Arg a = *this;
        a.default_text = text;
        return a;
    }
    constexpr Arg sent_as(std::string_view key) const {
        Arg a = *this;
        a.param = key;
        return a;
    }
    constexpr Arg kept_in_client() const { return sent_as({}); }
    constexpr Arg only_when_given() const {
        Arg a = *this;
        a.omitted_when_absent = true;
        return a;
    }
};

constexpr Arg positional(std::string_view id, std::string_view value_name, std::string_view help,
                         Kind kind = Kind::Text) {
    return Arg{id, 0, {}, value_name, kind, help, {}, id, false};
}
constexpr Arg option(std::string_view id, char short_letter, std::string_view long_name, std::string_view value_name,
                     std::string_view help, Kind kind = Kind::OptionalText) {
    return Arg{id, short_letter, long_name, value_name, kind, help, {}, id, false};
}
constexpr Arg flag(std::string_view id, std::string_view long_name, std::string_view help) {
    return Arg{id, 0, long_name, {}, Kind::Flag, help, {}, id, false};
}

// The values of one parsed command line by argument id, in their JSON form. Defaults are filled
// in and flags are always present; an absent optional text has no entry.
class Values {
public:
    void set(std::string_view id, Json value) { values_[std::string(id)] = std::move(value); }
    const Json* find(std::string_view id) const;
    std::optional<std::string> text(std::string_view id) const;

private:
    std::map<std::string, Json, std::less<>> values_;
};

struct Command;

struct Invocation {
    const Command& command;
    const Values& values;
    const Endpoint& endpoint;
};

// Runs a command; returns the exit status or throws Failure.
using Runner = int (*)(const Invocation&);

struct Command {
    std::string_view word;
    std::string_view help;
    Method method;
    std::span<const Arg> args = {};
    Runner run = nullptr;  // none: send the params and print the reply
};

struct Group {
    std::string_view word;
    std::string_view help;
    std::span<const Command> commands;
};

// The params object of a command: every sent argument under its key, an absent optional text
// as null unless it is left out.
Json params_of(const Command& command, const Values& values);

// Sends the command's params; the reply.
protocol::RpcResponse send_command(const Invocation& invocation);

// Sends the command's params and prints the reply.
int run_standard(const Invocation& invocation);

}  // namespace kessa::cli
