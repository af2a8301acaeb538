/*
 * Prints replies and writes result files, throwing Failure with the system's text when a write
 * fails. Both reply functions look at the error before the result and return an exit status once
 * nothing is left to do.
 */
#include "output.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "failure.hpp"
#include "kessa/base/fd.hpp"
#include "kessa/base/json.hpp"

namespace kessa::cli {
namespace {

void write_stream(std::FILE* stream, std::string_view text) {
    // Flushing at once brings a full disk or closed pipe to light here, while it can still change
    // the exit status.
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

// An int means the caller is finished and returns it; a Json is still to be written.
std::variant<protocol::Json, int> result_for_file(const protocol::RpcResponse& response, bool to_file) {
    if (!to_file) return print_response(response);
    if (response.error()) return print_error_reply(*response.error());
    if (!response.result()) return 0;
    return *response.result();
}

std::string indented(const protocol::Json& value) { return base::json::pretty(value); }

void write_stdout(std::string_view text) { write_stream(stdout, text); }

void write_stderr(std::string_view text) { write_stream(stderr, text); }

void write_whole_file(const std::string& path, std::string_view bytes, FileAccess access) {
    const bool private_file = access == FileAccess::Private;
    // Opened without O_TRUNC, so the old content survives if narrowing the mode fails below. The
    // mode given here applies just to a file that this call creates.
    base::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, private_file ? 0600 : 0666));
    if (fd.get() < 0) throw Failure(system_error_text(errno));
    // Only a regular file has a mode of its own to narrow; "-o /dev/stdout" keeps the terminal's.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw Failure(system_error_text(errno));
    // The mask 07777 takes in the setuid, setgid and sticky bits, so 04600 is narrowed too.
    if (private_file && S_ISREG(st.st_mode) && (st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0)
        throw Failure(system_error_text(errno));
    // Terminals and pipes cannot be truncated, so they skip this step.
    if (S_ISREG(st.st_mode) && ::ftruncate(fd.get(), 0) != 0) throw Failure(system_error_text(errno));
    while (!bytes.empty()) {
        // write may take fewer bytes than asked; the loop drops those taken and goes on with the
        // rest.
        ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure(system_error_text(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Some file systems report a failed write only at close, so its result counts. release gives
    // up ownership first, which keeps the destructor from closing the descriptor again.
    if (::close(fd.release()) != 0 && errno != EINTR) throw Failure(system_error_text(errno));
}

}  // namespace kessa::cli
