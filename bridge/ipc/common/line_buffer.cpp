#include "kessa/ipc/line_buffer.hpp"

#include <malloc.h>

namespace kessa::ipc {
namespace {

// A buffer larger than this shrinks back once what it holds fits a quarter of it.
constexpr std::size_t kKeepCapacity = 64 * 1024;
// Freeing at least this much hands memory back to the system.
constexpr std::size_t kTrimAfter = 1024 * 1024;

}  // namespace

void release_buffer(std::string& buffer) {
    const std::size_t freed = buffer.capacity();
    std::string().swap(buffer);
    if (freed >= kTrimAfter) ::malloc_trim(0);
}

LineBuffer::~LineBuffer() { release_buffer(buffer_); }

bool LineBuffer::line_ready() const {
    if (buffer_.find('\n', start_ + scanned_) != std::string::npos) return true;
    return at_end_ && start_ < buffer_.size();
}

LineBuffer::Next LineBuffer::next(std::size_t max) {
    const std::size_t feed = buffer_.find('\n', start_ + scanned_);
    if (feed != std::string::npos) {
        if (feed - start_ > max) return {Status::TooLong, {}};
        std::string_view line(buffer_.data() + start_, feed + 1 - start_);
        start_ = feed + 1;
        scanned_ = 0;
        return {Status::Line, line};
    }
    scanned_ = buffer_.size() - start_;
    if (scanned_ > max) return {Status::TooLong, {}};
    if (!at_end_) return {Status::NeedMore, {}};
    if (scanned_ == 0) return {Status::End, {}};
    std::string_view line(buffer_.data() + start_, scanned_);
    start_ = buffer_.size();
    scanned_ = 0;
    return {Status::Line, line};
}

std::span<char> LineBuffer::space() {
    // Keep only the unfinished line; after a long one, move it into a buffer of its own size.
    const std::size_t keep = pending();
    if (buffer_.capacity() > kKeepCapacity && keep + kChunk <= buffer_.capacity() / 4) {
        std::string smaller;
        smaller.reserve(keep + kChunk);
        smaller.assign(buffer_, start_, keep);
        release_buffer(buffer_);
        buffer_ = std::move(smaller);
    } else {
        buffer_.erase(0, start_);
    }
    start_ = 0;
    buffer_.resize(keep + kChunk);
    return {buffer_.data() + keep, kChunk};
}

void LineBuffer::commit(std::size_t n) { buffer_.resize(buffer_.size() - kChunk + n); }

}  // namespace kessa::ipc
