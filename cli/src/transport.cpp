#include "transport.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "failure.hpp"
#include "kessa/base/fd.hpp"
#include "kessa/base/json.hpp"
#include "kessa/base/utf8.hpp"
#include "kessa/protocol/wire.hpp"

namespace kessa::cli {
namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

[[noreturn]] void fail_with_errno() { throw Failure(system_error_text(errno)); }

class Connection {
public:
    explicit Connection(const std::string& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.find('\0') != std::string::npos) throw Failure("socket path contains a zero byte");
        if (path.size() >= sizeof(addr.sun_path))
            throw Failure(fmt::format("socket path is longer than {} bytes", sizeof(addr.sun_path) - 1));
        std::memcpy(addr.sun_path, path.data(), path.size());
        fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd_.valid()) fail_with_errno();
        if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) fail_with_errno();
    }

    // A token is a secret: it goes only to a server of this user or of root.
    void check_peer_is_trusted() const {
        ucred cred{};
        socklen_t size = sizeof(cred);
        if (::getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) fail_with_errno();
        if (cred.uid != 0 && cred.uid != ::geteuid())
            throw Failure(fmt::format("the server runs as user {}, not as this user; the token was not sent", cred.uid));
    }

    void write_all(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail_with_errno();
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Up to and including the next "\n", or to the end of the stream; bytes after it are kept
    // for the next line.
    std::string read_line() {
        std::size_t end;
        while ((end = buffer_.find('\n')) == std::string::npos && !at_end_) {
            char chunk[4096];
            ssize_t n = ::recv(fd_.get(), chunk, sizeof(chunk), 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail_with_errno();
            }
            if (n == 0) at_end_ = true;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        std::size_t take = end == std::string::npos ? buffer_.size() : end + 1;
        std::string line = buffer_.substr(0, take);
        buffer_.erase(0, take);
        if (!base::is_valid_utf8(line)) throw Failure(std::string(kNotUtf8));
        return line;
    }

private:
    base::Fd fd_;
    std::string buffer_;
    bool at_end_ = false;
};

// KESSA_TOKEN when it is set, not empty and valid UTF-8.
std::optional<std::string> token_from_environment() {
    const char* token = std::getenv("KESSA_TOKEN");
    if (!token || !*token || !base::is_valid_utf8(token)) return std::nullopt;
    return std::string(token);
}

}  // namespace

protocol::RpcResponse send_request(const std::string& socket_path, const protocol::RpcRequest& request) {
    Connection connection(socket_path);
    if (auto token = token_from_environment()) {
        connection.check_peer_is_trusted();
        connection.write_all(*token);
        connection.write_all("\n");
        // Any answer but a refusal counts as accepted: a server without token mode answers the
        // token line with a parse error.
        std::string answer(base::trim_unicode_whitespace(connection.read_line()));
        if (answer.find("\"denied\"") != std::string::npos) throw Failure("Authentication failed: " + answer);
    }
    connection.write_all(protocol::encode(request));
    connection.write_all("\n");
    std::string line = connection.read_line();
    try {
        return protocol::read_response_line(line);
    } catch (const base::json::Error& e) {
        throw Failure(e.what());
    }
}

protocol::RpcResponse send_rpc(const std::string& socket_path, std::string_view method, protocol::Json params) {
    try {
        return send_request(socket_path, protocol::RpcRequest::make(std::string(method), std::move(params)));
    } catch (const Failure& cause) {
        throw Failure(std::string("Failed to connect to kessa: ") + cause.what());
    }
}

}  // namespace kessa::cli
