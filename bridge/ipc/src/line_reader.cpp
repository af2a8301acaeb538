/*
 * Turns a socket's bytes into request lines: what is already buffered is handed out first, and the
 * socket is read only when no whole line is left.
 */
#include "line_reader.hpp"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace kessa::ipc::detail {

// False when the socket is closed once the watcher has heard the pending count; read_line() then
// fails as aborted, which handle_client() does not log as an error.
bool LineReader::report() {
    if (!watcher_) return true;
    watcher_->holding(buffer_.pending());
    return socket_.is_open();
}

asio::awaitable<LineReader::Outcome> LineReader::read_line(std::size_t max) {
    for (;;) {
        const LineBuffer::Next next = buffer_.next(max);
        switch (next.status) {
            case LineBuffer::Status::Line:
                if (watcher_) watcher_->line_done();
                // The view points into buffer_, so it must be used before the next read_line().
                co_return Outcome{Status::Line, next.line, {}};
            case LineBuffer::Status::End: co_return Outcome{Status::End, {}, {}};
            case LineBuffer::Status::TooLong: co_return Outcome{Status::TooLong, {}, {}};
            case LineBuffer::Status::NeedMore: break;
        }
        // Lines handed out since the last report lowered the count, so it is told again before the
        // wait.
        if (!report()) co_return Outcome{Status::Failed, {}, asio::error::operation_aborted};
        const std::span<char> room = buffer_.space();
        std::error_code ec;
        const std::size_t n = co_await socket_.async_read_some(asio::buffer(room.data(), room.size()),
                                                               asio::redirect_error(asio::use_awaitable, ec));
        buffer_.commit(n);
        if (ec == asio::error::eof) {
            // No return here: next() may still give a last line without "\n" before End.
            buffer_.mark_end();
        } else if (ec) {
            co_return Outcome{Status::Failed, {}, ec};
        }
        if (!report()) co_return Outcome{Status::Failed, {}, asio::error::operation_aborted};
    }
}

}  // namespace kessa::ipc::detail
