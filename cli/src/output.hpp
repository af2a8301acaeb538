#pragma once
// What the client writes: replies on standard output, error lines on standard error, and the
// files of the screenshot and export commands.
#include <string>
#include <string_view>
#include <variant>

#include "kessa/protocol/message.hpp"

namespace kessa::cli {

// The standard output of a reply: "Error {code}: {message}" on standard error and status 1 when
// it carries an error (whatever else it carries); else the result as indented JSON, or nothing
// when there is none, and status 0.
int print_response(const protocol::RpcResponse& response);

// "Error {code}: {message}" on standard error; returns status 1.
int print_error_reply(const protocol::RpcError& error);

// A reply to a command that may write its result to a file instead of printing it. Without a
// file the reply is printed; with one, an error is printed and a reply without a result ends
// quietly. Returns the result to write, or the exit status when there is nothing to write.
std::variant<protocol::Json, int> result_for_file(const protocol::RpcResponse& response, bool to_file);

// Two spaces per level, members in ascending byte order, no final line feed.
std::string indented(const protocol::Json& value);

void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

enum class FileAccess {
    Shared,   // a new file is 0666 less the umask; an existing one keeps its mode
    Private,  // the file is left 0600 even when it existed with a wider mode
};

// Replaces the whole content of the file at `path`. A private file is narrowed before a byte is
// written, and when that is refused the file is left untouched.
void write_whole_file(const std::string& path, std::string_view bytes, FileAccess access);

}  // namespace kessa::cli
