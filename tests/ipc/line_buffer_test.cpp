// LineBuffer on its own, fed as a socket would feed it: lines split out of reads, the cap, the end
// of the stream, and a buffer that shrinks back after a long line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kessa/ipc/line_buffer.hpp"

using kessa::ipc::LineBuffer;
using Status = LineBuffer::Status;

namespace {

// Feeds `bytes` in reads of at most `chunk`, taking lines whenever one is ready; the lines taken
// and how the buffer ended, as text: "Line:...", "TooLong", "End", "NeedMore".
std::vector<std::string> feed(const std::vector<std::string>& reads, bool close, std::size_t max = 64) {
    LineBuffer buffer;
    std::vector<std::string> out;
    auto drain = [&]() -> bool {
        for (;;) {
            const auto next = buffer.next(max);
            if (next.status == Status::Line) {
                out.push_back("Line:" + std::string(next.line));
                continue;
            }
            if (next.status == Status::TooLong) out.push_back("TooLong");
            if (next.status == Status::End) out.push_back("End");
            return next.status == Status::NeedMore;
        }
    };
    for (const auto& r : reads) {
        if (!drain()) return out;
        auto room = buffer.space();
        EXPECT_LE(r.size(), room.size());
        std::memcpy(room.data(), r.data(), r.size());
        buffer.commit(r.size());
    }
    if (close) buffer.mark_end();
    if (drain()) out.push_back("NeedMore");
    return out;
}

}  // namespace

TEST(LineBuffer, SplitsLinesAsTheyArrive) {
    using V = std::vector<std::string>;
    struct Case {
        const char* name;
        V reads;
        bool close;
        V expected;
    };
    const Case cases[] = {
        {"two in one read", {"a\nb\n"}, true, {"Line:a\n", "Line:b\n", "End"}},
        {"one over three reads", {"ab", "c", "d\n"}, false, {"Line:abcd\n", "NeedMore"}},
        {"an unterminated last line at the end", {"a\nbc"}, true, {"Line:a\n", "Line:bc", "End"}},
        {"an unterminated line while open", {"a\nbc"}, false, {"Line:a\n", "NeedMore"}},
        {"nothing at all", {}, true, {"End"}},
        {"blank lines are lines", {"\n\r\n"}, false, {"Line:\n", "Line:\r\n", "NeedMore"}},
        {"exactly at the cap", {std::string(64, 'x') + "\n"}, false, {"Line:" + std::string(64, 'x') + "\n", "NeedMore"}},
        {"one past the cap, ended", {std::string(65, 'x') + "\n"}, false, {"TooLong"}},
        {"one past the cap, unended", {std::string(40, 'x'), std::string(25, 'x')}, false, {"TooLong"}},
    };
    for (const auto& c : cases) EXPECT_EQ(feed(c.reads, c.close), c.expected) << c.name;
}

TEST(LineBuffer, PendingCountsWhatIsNotHandedOut) {
    LineBuffer buffer;
    auto room = buffer.space();
    std::memcpy(room.data(), "a\nbcd", 5);
    buffer.commit(5);
    EXPECT_EQ(buffer.pending(), 5u);
    EXPECT_TRUE(buffer.line_ready());
    EXPECT_EQ(buffer.next(64).line, "a\n");
    EXPECT_EQ(buffer.pending(), 3u);
    EXPECT_FALSE(buffer.line_ready());
}

TEST(LineBuffer, ShrinksBackAfterALongLine) {
    LineBuffer buffer;
    const std::size_t long_line = 4 * 1024 * 1024;
    for (std::size_t sent = 0; sent < long_line; sent += LineBuffer::kChunk) {
        auto room = buffer.space();
        std::memset(room.data(), 'x', room.size());
        buffer.commit(room.size());
    }
    auto room = buffer.space();
    std::memcpy(room.data(), "\nnext", 5);
    buffer.commit(5);
    EXPECT_GE(buffer.capacity(), long_line);
    EXPECT_EQ(buffer.next(kessa::ipc::kMaxRequestLine).line.size(), long_line + 1);
    // The rest of the stream is read into a buffer the size of what is left, not of the long line.
    (void)buffer.space();
    EXPECT_LE(buffer.capacity(), 4 * LineBuffer::kChunk);
    buffer.commit(0);
    EXPECT_EQ(buffer.pending(), 4u);
    buffer.mark_end();
    EXPECT_EQ(buffer.next(64).line, "next");
}
