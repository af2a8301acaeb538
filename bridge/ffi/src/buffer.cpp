/*
 * Manages the malloc'd blocks behind ForeignBuffer in both directions. ByteWriter grows a block
 * and hands it over as a result, while ArgBuffer checks, exposes and finally frees a received one.
 * Capacity decides ownership throughout: 0 means there is nothing to free.
 */
#include "buffer.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

#include "faults.hpp"

namespace kessa::bridge::ffi {

namespace {

// The data of every empty buffer: never read, never freed.
std::uint8_t placeholder;

}  // namespace

ByteWriter::~ByteWriter() { std::free(data_); }

void ByteWriter::append(const void* bytes, std::size_t count) {
    if (count == 0) return;
    if (capacity_ - len_ < count) {
        // Doubles until the bytes fit: with 60 of 64 used, adding 10 gives 128, adding 200 gives
        // 512.
        std::size_t wanted = capacity_ == 0 ? 64 : capacity_ * 2;
        while (wanted - len_ < count) wanted *= 2;
        // Kept apart from data_ because a failed realloc leaves the old block alive, and the
        // destructor must still free it.
        auto* grown = static_cast<std::uint8_t*>(std::realloc(data_, wanted));
        if (grown == nullptr) throw std::bad_alloc();
        data_ = grown;
        capacity_ = wanted;
    }
    std::memcpy(data_ + len_, bytes, count);
    len_ += count;
}

// Most significant byte first, as Reader::i32 expects; shifting the unsigned form keeps negative
// values well defined.
void ByteWriter::put_i32(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(u >> 24), static_cast<std::uint8_t>(u >> 16),
                               static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)};
    append(b, sizeof b);
}

void ByteWriter::put_u64(std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
    append(b, sizeof b);
}

ForeignBuffer ByteWriter::hand_over() && {
    ForeignBuffer buf{capacity_, len_, data_ != nullptr ? data_ : &placeholder};
    // Ownership has moved to the returned buffer; without this reset the destructor would free it
    // as well.
    data_ = nullptr;
    len_ = capacity_ = 0;
    return buf;
}

ForeignBuffer copy_to_buffer(std::string_view bytes) {
    if (bytes.empty()) return ForeignBuffer{0, 0, &placeholder};
    auto* data = static_cast<std::uint8_t*>(std::malloc(bytes.size()));
    if (data == nullptr) throw std::bad_alloc();
    std::memcpy(data, bytes.data(), bytes.size());
    return ForeignBuffer{bytes.size(), bytes.size(), data};
}

std::string_view invariant_violation(const ForeignBuffer& buf) {
    if (buf.data == nullptr) {
        if (buf.capacity != 0) return "null ForeignBuffer had non-zero capacity";
        if (buf.len != 0) return "null ForeignBuffer had non-zero length";
        return {};
    }
    if (buf.len > buf.capacity) return "ForeignBuffer length exceeds capacity";
    return {};
}

std::string_view bytes_of(const ForeignBuffer& buf) {
    if (buf.data == nullptr || buf.len == 0) return {};
    return {reinterpret_cast<const char*>(buf.data), static_cast<std::size_t>(buf.len)};
}

void free_buffer(const ForeignBuffer& buf) noexcept {
    // Tests capacity, not length, since a block with no bytes in use still has to be freed.
    if (buf.capacity > 0) std::free(buf.data);
}

std::string_view ArgBuffer::bytes() const {
    if (auto broken = invariant_violation(buf_); !broken.empty()) throw Fault(std::string(broken));
    return bytes_of(buf_);
}

void ArgBuffer::release() noexcept {
    if (owned_ && invariant_violation(buf_).empty()) free_buffer(buf_);
    // Cleared even for a broken buffer, so the destructor's later call does nothing.
    owned_ = false;
}

}  // namespace kessa::bridge::ffi
