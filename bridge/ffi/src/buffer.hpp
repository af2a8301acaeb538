#pragma once
// ForeignBuffer memory: every buffer is one malloc'd block of `capacity` bytes, allocated and
// freed only by this library. A buffer of no bytes owns nothing and points at a placeholder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "abi.hpp"

namespace kessa::bridge::ffi {

// Bytes appended into one growing block that becomes a ForeignBuffer without a copy, so its
// capacity may exceed its length.
class ByteWriter {
public:
    ByteWriter() = default;
    ~ByteWriter();
    ByteWriter(const ByteWriter&) = delete;
    ByteWriter& operator=(const ByteWriter&) = delete;

    void append(const void* bytes, std::size_t count);
    void put_u8(std::uint8_t v) { append(&v, 1); }
    void put_i32(std::int32_t v);
    void put_u64(std::uint64_t v);
    ForeignBuffer hand_over() &&;

private:
    std::uint8_t* data_ = nullptr;
    std::size_t len_ = 0;
    std::size_t capacity_ = 0;
};

// A new buffer holding a copy of `bytes`.
ForeignBuffer copy_to_buffer(std::string_view bytes);

// The message when `buf` breaks the buffer invariants (null data with a non-zero capacity or
// length, a length beyond the capacity), else empty.
std::string_view invariant_violation(const ForeignBuffer& buf);

// The bytes in use of a buffer that keeps the invariants.
std::string_view bytes_of(const ForeignBuffer& buf);

// Frees a buffer that keeps the invariants; one of capacity 0 owns nothing.
void free_buffer(const ForeignBuffer& buf) noexcept;

// An argument buffer, owned by the export from the moment it is called and freed on every path.
// A buffer that breaks the invariants is never freed.
class ArgBuffer {
public:
    explicit ArgBuffer(ForeignBuffer buf) : buf_(buf) {}
    ~ArgBuffer() { release(); }
    ArgBuffer(const ArgBuffer&) = delete;
    ArgBuffer& operator=(const ArgBuffer&) = delete;

    // Its bytes; a broken buffer is a Fault.
    std::string_view bytes() const;
    // Frees it now.
    void release() noexcept;

private:
    ForeignBuffer buf_;
    bool owned_ = true;
};

}  // namespace kessa::bridge::ffi
