#include "transport.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "failure.hpp"
#include "kessa/base/fd.hpp"
#include "kessa/base/json.hpp"
#include "kessa/base/utf8.hpp"
#include "kessa/protocol/wire.hpp"
#include "time_limit.hpp"

namespace kessa::cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::size_t kFirstRead = 4 * 1024, kLargestRead = 4 * 1024 * 1024;

[[noreturn]] void fail_with_errno() { throw Failure(system_error_text(errno)); }

// The moment the exchange must be over, counted from its start.
class Deadline {
public:
    explicit Deadline(TimeLimit limit) : limit_(limit) {
        if (limit_) at_ = Clock::now() + *limit_;
    }

    bool bounded() const { return limit_.has_value(); }
    Clock::duration remaining() const { return std::max(Clock::duration::zero(), at_ - Clock::now()); }

    // What poll() waits: -1 without a limit, else the remaining milliseconds, rounded up.
    int poll_timeout() const {
        if (!limit_) return -1;
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining()).count();
        return static_cast<int>(std::min<long long>(ms, INT_MAX));
    }

    [[noreturn]] void expire(std::string_view doing) const {
        throw Failure(fmt::format("timed out after {} {} ({} sets the limit in seconds, 0 for none)", describe(*limit_),
                                  doing, kTimeLimitVariable));
    }

private:
    TimeLimit limit_;
    Clock::time_point at_;
};

class Connection {
public:
    Connection(const std::string& path, TimeLimit limit)
        : deadline_(limit), fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd_.get() < 0) fail_with_errno();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.find('\0') != std::string::npos) throw Failure("socket path contains a zero byte");
        if (path.size() >= sizeof(addr.sun_path))
            throw Failure(fmt::format("socket path is longer than {} bytes", sizeof(addr.sun_path) - 1));
        std::memcpy(addr.sun_path, path.data(), path.size());
        // A connect on a Unix socket waits while the server's backlog is full, for as long as
        // the send timeout allows; past it, it fails with EAGAIN.
        if (deadline_.bounded()) {
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_.remaining());
            left = std::max(left, std::chrono::microseconds(1));  // zero would mean no timeout
            timeval tv{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
            if (::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0) fail_with_errno();
        }
        if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
            if (errno == EAGAIN || errno == EINPROGRESS) deadline_.expire("connecting");
            fail_with_errno();
        }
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
            ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    wait_for(POLLOUT, "sending the request");
                    continue;
                }
                if (errno == EINTR) continue;
                fail_with_errno();
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Up to and including the next "\n", or to the end of the stream; bytes after it are kept
    // for the next line. Each read is searched once: only the bytes it added are looked at.
    std::string read_line() {
        std::size_t scanned = 0, take = 0;
        for (;;) {
            if (auto end = buffer_.find('\n', scanned); end != std::string::npos) {
                take = end + 1;
                break;
            }
            scanned = buffer_.size();
            if (at_end_) {
                take = buffer_.size();
                break;
            }
            if (buffer_.size() >= kMaxReplyLine)
                throw Failure(fmt::format("the reply line is longer than {} MiB", kMaxReplyLine >> 20));
            // Reads grow with the line: a short reply touches little memory, a long one takes
            // few reads.
            receive(std::min(std::clamp(buffer_.size(), kFirstRead, kLargestRead), kMaxReplyLine - buffer_.size()));
        }
        std::string line = buffer_.substr(0, take);
        buffer_.erase(0, take);
        if (!base::is_valid_utf8(line)) throw Failure(std::string(kNotUtf8));
        return line;
    }

private:
    // Appends what one read brings, at most `most` bytes; notes the end of the stream.
    void receive(std::size_t most) {
        const std::size_t old = buffer_.size();
        buffer_.resize(old + most);
        for (;;) {
            ssize_t n = ::recv(fd_.get(), buffer_.data() + old, most, MSG_DONTWAIT);
            if (n >= 0) {
                buffer_.resize(old + static_cast<std::size_t>(n));
                at_end_ = n == 0;
                return;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                wait_for(POLLIN, "waiting for the reply");
            else if (errno != EINTR) {
                buffer_.resize(old);
                fail_with_errno();
            }
        }
    }

    // Waits until the socket is ready for `events` (or has an error or hang-up to report).
    void wait_for(short events, std::string_view doing) {
        for (;;) {
            pollfd p{fd_.get(), events, 0};
            int n = ::poll(&p, 1, deadline_.poll_timeout());
            if (n > 0) return;
            if (n == 0) deadline_.expire(doing);
            if (errno != EINTR) fail_with_errno();
        }
    }

    Deadline deadline_;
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

protocol::RpcResponse send_request(const Endpoint& endpoint, const protocol::RpcRequest& request) {
    Connection connection(endpoint.socket_path, endpoint.time_limit);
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

protocol::RpcResponse send_rpc(const Endpoint& endpoint, std::string_view method, protocol::Json params) {
    try {
        return send_request(endpoint, protocol::RpcRequest::make(std::string(method), std::move(params)));
    } catch (const Failure& cause) {
        throw Failure(std::string("Failed to connect to kessa: ") + cause.what());
    }
}

}  // namespace kessa::cli
