// ForeignReader and ForeignWriter: big-endian numbers, bounds, and the offset after a failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "internal_error_of.hpp"
#include "kessa/app/ffi/reader.hpp"

using namespace kessa::app::ffi;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Takes any callable that reads, and checks that it was refused with the overflow case and its
// text; the offset is left for the caller to check.
void expectOverflow(auto&& read) {
    const auto e = internalErrorOf(read);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->errorCase(), ForeignInternalError::Case::bufferOverflow);
    EXPECT_STREQ(e->what(), "Reading the requested value would read past the end of the buffer");
}

}  // namespace

TEST(ForeignReader, ReadsBigEndianNumbersOfEachWidth) {
    // Four bytes 00 00 01 02 give 1 * 256 + 2 = 258, ff gives -1, the next eight fill the 64-bit
    // value and 80 gives -128: 4 + 1 + 8 + 1 = 14 bytes.
    const Bytes bytes{0x00, 0x00, 0x01, 0x02, 0xff, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x80};
    ForeignReader r(bytes);
    EXPECT_EQ(r.readInt<std::int32_t>(), 258);
    EXPECT_EQ(r.readInt<std::int8_t>(), -1);
    EXPECT_EQ(r.readInt<std::uint64_t>(), 0x0102030405060708ULL);
    EXPECT_EQ(r.readInt<std::int8_t>(), -128);
    EXPECT_EQ(r.offset(), bytes.size());
}

TEST(ForeignReader, ReadPastTheEndThrowsAndKeepsTheOffset) {
    const Bytes bytes(8, 0x11);
    ForeignReader r(bytes);
    // Six of the eight bytes are consumed, so the two left are too few for a read of 4, 8 or 3.
    r.readBytes(6);
    expectOverflow([&] { r.readInt<std::int32_t>(); });
    EXPECT_EQ(r.offset(), 6u);
    expectOverflow([&] { r.readInt<std::uint64_t>(); });
    expectOverflow([&] { r.readBytes(3); });
    // A negative length is refused like one that is too long, and must not move the offset back.
    expectOverflow([&] { r.readBytes(-1); });
    EXPECT_EQ(r.offset(), 6u);
    EXPECT_EQ(r.readInt<std::int8_t>(), 0x11);
    EXPECT_EQ(r.readInt<std::int8_t>(), 0x11);
    EXPECT_EQ(r.offset(), 8u);
    expectOverflow([&] { r.readInt<std::int8_t>(); });
}

TEST(ForeignReader, ReadBytesViewsTheBufferInPlace) {
    const Bytes bytes{1, 2, 3, 4};
    ForeignReader r(bytes);
    const auto view = r.readBytes(3);
    // The view points into bytes and copies nothing, so it is valid only while that buffer lives.
    EXPECT_EQ(view.data(), bytes.data());
    EXPECT_EQ(view.size(), 3u);
    EXPECT_TRUE(r.readBytes(0).empty());
}

TEST(ForeignWriter, WritesBigEndianNumbersAndBytes) {
    ForeignWriter w;
    w.writeInt<std::int32_t>(258);
    w.writeInt<std::int8_t>(-1);
    w.writeInt<std::uint64_t>(0x0102030405060708ULL);
    w.writeInt<std::int32_t>(-2);
    const Bytes tail{0xaa, 0xbb};
    w.writeBytes(tail);
    // -2 becomes ff ff ff fe, and the tail follows with no length in front: 4 + 1 + 8 + 4 + 2 = 19
    // bytes.
    EXPECT_EQ(w.bytes(), (Bytes{0, 0, 1, 2, 0xff, 1, 2, 3, 4, 5, 6, 7, 8, 0xff, 0xff, 0xff, 0xfe, 0xaa, 0xbb}));
}
