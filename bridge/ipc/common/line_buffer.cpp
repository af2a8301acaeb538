#include "kessa/ipc/line_buffer.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <malloc.h>
#include <sys/mman.h>

namespace kessa::ipc {
namespace {

// A buffer larger than this shrinks back once what it holds fits a quarter of it.
constexpr std::size_t kKeepCapacity = 64 * 1024;
// From this size a buffer is mapped memory of its own.
constexpr std::size_t kMapFrom = 256 * 1024;
// Freeing at least this much of a string asks the allocator to hand memory back.
constexpr std::size_t kTrimAfter = 1024 * 1024;
constexpr std::size_t kPage = 4096;

}  // namespace

void release_buffer(std::string& buffer) {
    const std::size_t freed = buffer.capacity();
    std::string().swap(buffer);
    if (freed >= kTrimAfter) ::malloc_trim(0);
}

void map_large_blocks() {
    static const bool done = [] { return ::mallopt(M_MMAP_THRESHOLD, 128 * 1024) == 1; }();
    (void)done;
}

LineBuffer::~LineBuffer() { free_storage(); }

void LineBuffer::free_storage() {
    if (mapped_)
        ::munmap(data_, capacity_);
    else
        std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
    mapped_ = false;
}

// Grows to at least `capacity`, doubling: a long line costs a logarithmic number of moves, and
// mapped pages that are never written are never resident.
void LineBuffer::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    std::size_t want = std::max({capacity, capacity_ * 2, kChunk});
    if (want < kMapFrom) {
        void* grown = std::realloc(data_, want);
        if (!grown) throw std::bad_alloc();
        data_ = static_cast<char*>(grown);
        capacity_ = want;
        return;
    }
    want = (want + kPage - 1) / kPage * kPage;
    void* grown = mapped_ ? ::mremap(data_, capacity_, want, MREMAP_MAYMOVE)
                          : ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    if (!mapped_) {
        if (size_) std::memcpy(grown, data_, size_);
        std::free(data_);
    }
    data_ = static_cast<char*>(grown);
    capacity_ = want;
    mapped_ = true;
}

bool LineBuffer::line_ready() const {
    if (bytes().find('\n', start_ + scanned_) != std::string_view::npos) return true;
    return at_end_ && start_ < size_;
}

LineBuffer::Next LineBuffer::next(std::size_t max) {
    const std::size_t feed = bytes().find('\n', start_ + scanned_);
    if (feed != std::string_view::npos) {
        if (feed - start_ > max) return {Status::TooLong, {}};
        std::string_view line(data_ + start_, feed + 1 - start_);
        start_ = feed + 1;
        scanned_ = 0;
        return {Status::Line, line};
    }
    scanned_ = size_ - start_;
    if (scanned_ > max) return {Status::TooLong, {}};
    if (!at_end_) return {Status::NeedMore, {}};
    if (scanned_ == 0) return {Status::End, {}};
    std::string_view line(data_ + start_, scanned_);
    start_ = size_;
    scanned_ = 0;
    return {Status::Line, line};
}

std::span<char> LineBuffer::space() {
    // Keep only the unfinished line; after a long one, move it into a buffer of its own size.
    const std::size_t keep = pending();
    if (capacity_ > kKeepCapacity && keep + kChunk <= capacity_ / 4) {
        char* smaller = static_cast<char*>(std::malloc(keep + kChunk));
        if (!smaller) throw std::bad_alloc();
        std::memcpy(smaller, data_ + start_, keep);
        free_storage();
        data_ = smaller;
        capacity_ = keep + kChunk;
    } else if (start_ > 0) {
        std::memmove(data_, data_ + start_, keep);
    }
    size_ = keep;
    start_ = 0;
    reserve(keep + kChunk);
    return {data_ + keep, kChunk};
}

void LineBuffer::commit(std::size_t n) { size_ += n; }

}  // namespace kessa::ipc
