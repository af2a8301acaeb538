#pragma once
// LineReader: the lines a peer sends on a stream socket, read through a LineBuffer of its own.
#include <cstddef>
#include <string_view>
#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "kessa/ipc/line_buffer.hpp"

namespace kessa::ipc::detail {

using Socket = asio::local::stream_protocol::socket;

class LineReader {
public:
    enum class Status {
        Line,     // `line` holds the next line with its "\n"; the last one of the stream may lack it
        End,      // the peer closed after a complete line
        TooLong,  // more than `max` bytes came before a line feed
        Failed,   // the read failed, or the socket was closed meanwhile; `error` says why
    };
    struct Outcome {
        Status status = Status::End;
        std::string_view line;  // valid until the next read_line
        std::error_code error;
    };

    // Told what the connection holds, around every read and after every line handed out. It may
    // close the socket (the connection holds too much), and the reader then ends with Failed.
    class Watcher {
    public:
        virtual void holding(std::size_t pending) = 0;
        virtual void line_done() = 0;

    protected:
        ~Watcher() = default;
    };

    explicit LineReader(Socket& socket, Watcher* watcher = nullptr) : socket_(socket), watcher_(watcher) {}

    asio::awaitable<Outcome> read_line(std::size_t max);
    // True when read_line would answer without waiting for the peer.
    bool line_ready() const { return buffer_.line_ready(); }

private:
    // Reports what is held; false when the watcher closed the socket.
    bool report();

    Socket& socket_;
    Watcher* watcher_;
    LineBuffer buffer_;
};

}  // namespace kessa::ipc::detail
