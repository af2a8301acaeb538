#pragma once
// LineBuffer: the request lines a peer sends on a stream socket, split out of what was read, with
// no event loop of its own. The server reads into space(), commits, and takes lines with next().
// After a long line the buffer shrinks back. A large buffer is mapped memory of its own, so that
// it goes back to the system the moment it is freed: the allocator would keep a freed block at the
// top of a thread's arena for the process, whatever malloc_trim is asked.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace kessa::ipc {

// Past this many bytes before a line feed the connection is closed.
inline constexpr std::size_t kMaxRequestLine = 16 * 1024 * 1024;

class LineBuffer {
public:
    enum class Status {
        Line,      // `line` holds the next line with its "\n"; the last one of the stream may lack it
        NeedMore,  // no complete line is buffered: read more into space()
        TooLong,   // more than `max` bytes came before a line feed
        End,       // the peer closed after a complete line
    };
    struct Next {
        Status status = Status::NeedMore;
        std::string_view line;  // valid until the next call of a member
    };

    LineBuffer() = default;
    ~LineBuffer();
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    Next next(std::size_t max);
    // True when next() would give a line or the end without more input.
    bool line_ready() const;

    // Room for the next read (kChunk bytes); commit(n) hands over the n bytes read into it.
    std::span<char> space();
    void commit(std::size_t n);
    // The peer closed its side.
    void mark_end() { at_end_ = true; }

    // Bytes received and not yet handed out as lines: what the connection holds of the peer's.
    std::size_t pending() const { return size_ - start_; }
    std::size_t capacity() const { return capacity_; }

    static constexpr std::size_t kChunk = 8192;

private:
    std::string_view bytes() const { return {data_, size_}; }
    void reserve(std::size_t capacity);
    void free_storage();

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool mapped_ = false;  // mmap'd rather than from the allocator
    std::size_t start_ = 0;    // first byte not yet handed out
    std::size_t scanned_ = 0;  // bytes from start_ known to hold no line feed
    bool at_end_ = false;
};

// Frees the memory of a buffer that is done with, asking the allocator to hand large frees back
// to the system.
void release_buffer(std::string& buffer);

// Makes the allocator map every large block (128 KiB and more) on its own, for the whole process,
// so that freeing one returns it to the system. By default glibc raises that threshold after each
// large free, up to 32 MiB, and then keeps such blocks in a thread's arena, where malloc_trim does
// not reach them: a peer's 15 MiB request, once decoded, stayed with the server after it left.
// Called by a server when it starts; calling it again does nothing.
void map_large_blocks();

}  // namespace kessa::ipc
