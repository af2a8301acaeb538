#include "output.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "failure.hpp"
#include "kessa/base/json.hpp"

namespace kessa::cli {
namespace {

void write_stream(std::FILE* stream, std::string_view text) {
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() || std::fflush(stream) != 0)
        throw Failure(system_error_text(errno));
}

}  // namespace

int print_response(const protocol::RpcResponse& response) {
    if (response.error()) return print_error_reply(*response.error());
    if (response.result()) write_stdout(indented(*response.result()) + "\n");
    return 0;
}

int print_error_reply(const protocol::RpcError& error) {
    write_stderr(fmt::format("Error {}: {}\n", error.code, error.message));
    return 1;
}

std::variant<protocol::Json, int> result_for_file(const protocol::RpcResponse& response, bool to_file) {
    if (!to_file) return print_response(response);
    if (response.error()) return print_error_reply(*response.error());
    if (!response.result()) return 0;
    return *response.result();
}

std::string indented(const protocol::Json& value) { return base::json::pretty(value); }

void write_stdout(std::string_view text) { write_stream(stdout, text); }

void write_stderr(std::string_view text) { write_stream(stderr, text); }

void write_whole_file(const std::string& path, std::string_view bytes, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) throw Failure(system_error_text(errno));
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            throw Failure(system_error_text(error));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0 && errno != EINTR) throw Failure(system_error_text(errno));
}

}  // namespace kessa::cli
