#include "line_reader.hpp"

#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

namespace kessa::ipc::detail {

bool LineReader::line_ready() const {
    if (buffer_.find('\n', start_ + scanned_) != std::string::npos) return true;
    return at_end_ && start_ < buffer_.size();
}

asio::awaitable<LineReader::Outcome> LineReader::read_line(std::size_t max) {
    for (;;) {
        const std::size_t feed = buffer_.find('\n', start_ + scanned_);
        if (feed != std::string::npos) {
            if (feed - start_ > max) co_return Outcome{Status::TooLong, {}, {}};
            std::string_view line(buffer_.data() + start_, feed + 1 - start_);
            start_ = feed + 1;
            scanned_ = 0;
            co_return Outcome{Status::Line, line, {}};
        }
        scanned_ = buffer_.size() - start_;
        if (scanned_ > max) co_return Outcome{Status::TooLong, {}, {}};
        if (at_end_) {
            if (scanned_ == 0) co_return Outcome{Status::End, {}, {}};
            std::string_view line(buffer_.data() + start_, scanned_);
            start_ = buffer_.size();
            scanned_ = 0;
            co_return Outcome{Status::Line, line, {}};
        }
        // Keep only the unfinished line, then read more behind it.
        buffer_.erase(0, start_);
        start_ = 0;
        const std::size_t old_size = buffer_.size();
        buffer_.resize(old_size + kChunk);
        std::error_code ec;
        const std::size_t n = co_await socket_.async_read_some(asio::buffer(buffer_.data() + old_size, kChunk),
                                                               asio::redirect_error(asio::use_awaitable, ec));
        buffer_.resize(old_size + n);
        if (ec == asio::error::eof) {
            at_end_ = true;
        } else if (ec) {
            co_return Outcome{Status::Failed, {}, ec};
        }
    }
}

}  // namespace kessa::ipc::detail
