#pragma once
// LineReader: the lines a peer sends on a stream socket, read through a buffer of its own.
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

namespace kessa::ipc::detail {

using Socket = asio::local::stream_protocol::socket;

class LineReader {
public:
    enum class Status {
        Line,     // `line` holds the next line with its "\n"; the last one of the stream may lack it
        End,      // the peer closed after a complete line
        TooLong,  // more than `max` bytes came before a line feed
        Failed,   // the read failed; `error` says why
    };
    struct Outcome {
        Status status = Status::End;
        std::string_view line;  // valid until the next read_line
        std::error_code error;
    };

    explicit LineReader(Socket& socket) : socket_(socket) {}

    asio::awaitable<Outcome> read_line(std::size_t max);
    // True when read_line would answer without waiting for the peer.
    bool line_ready() const;

private:
    static constexpr std::size_t kChunk = 8192;

    Socket& socket_;
    std::string buffer_;
    std::size_t start_ = 0;    // first byte not yet handed out
    std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
    bool at_end_ = false;
};

}  // namespace kessa::ipc::detail
