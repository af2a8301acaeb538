// The user-interface side's converters: layouts as byte tables, and the read failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal_error_of.hpp"
#include "kessa/app/ffi/converters.hpp"
#include "kessa/app/ffi/object_handle.hpp"

using namespace kessa::app::ffi;
using Bytes = std::vector<std::uint8_t>;
using C = ForeignInternalError::Case;

namespace {

// Writes through the converter alone, giving the bare byte layout without the foreign buffer that
// carries it between the two sides.
template <class T>
Bytes encode(const T& value) {
    ForeignWriter w;
    ForeignConverter<T>::write(value, w);
    return w.bytes();
}

template <class T>
T decode(const Bytes& bytes) {
    ForeignReader r(bytes);
    T value = ForeignConverter<T>::read(r);
    // A converter must consume exactly its own bytes. Inside a record or list, one byte too few or
    // too many would shift every value after it.
    EXPECT_EQ(r.remaining(), 0u);
    return value;
}

// Returns the case of the internal error, or nullopt when reading succeeds, so an input that is
// wrongly accepted shows up as a mismatch in the table.
template <class T>
std::optional<C> failureOf(const Bytes& bytes) {
    const auto e = internalErrorOf([&] {
        ForeignReader r(bytes);
        ForeignConverter<T>::read(r);
    });
    return e ? std::optional(e->errorCase()) : std::nullopt;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Four zero bytes serve both as the length of an empty text and as the count of an empty list, so
// the tests use this for either.
const Bytes kNoText{0, 0, 0, 0};

QueueEntryInfo bareEntry() { return QueueEntryInfo{}; }

}  // namespace

TEST(Converters, SmallLayouts) {
    EXPECT_EQ(encode(std::optional<std::string>()), Bytes{0});
    // The layout is a tag byte of 1, a four-byte length of 2, then the letters. An absent value is
    // the tag 0 alone, with no placeholder for the text.
    EXPECT_EQ(encode(std::optional<std::string>("ab")), (Bytes{1, 0, 0, 0, 2, 0x61, 0x62}));
    EXPECT_EQ(encode(std::string()), kNoText);
    EXPECT_EQ(encode(std::vector<std::int32_t>()), kNoText);
    EXPECT_EQ(encode(std::vector<std::int32_t>{1, 2, 3}).size(), 4u + 12u);
    // Enum indexes start at 1, which is why index 0 is among the read failures below.
    EXPECT_EQ(encode(SplitOrientation::vertical), (Bytes{0, 0, 0, 2}));
    EXPECT_EQ(encode(BridgeEnforcementLevel::strict), (Bytes{0, 0, 0, 3}));
    EXPECT_EQ(encode(std::optional<BridgeAuditSeverity>(BridgeAuditSeverity::critical)), (Bytes{1, 0, 0, 0, 4}));
    EXPECT_EQ(encode(true), Bytes{1});
    // The IEEE 754 bits of 1.5 are 0x3FF8000000000000, written with the high byte first.
    EXPECT_EQ(encode(1.5), (Bytes{0x3f, 0xf8, 0, 0, 0, 0, 0, 0}));
    // Writing an error emits its index but not its message, whereas reading one expects a text
    // after the index. Encoding and then decoding a BridgeError therefore does not round-trip.
    EXPECT_EQ(encode(BridgeError(BridgeErrorCase::Internal, "ignored")), (Bytes{0, 0, 0, 8}));
}

TEST(Converters, ABooleanByteOfTwoReadsAsTrue) { EXPECT_TRUE(decode<bool>(Bytes{2})); }

TEST(Converters, ReadFailures) {
    struct Case {
        const char* name;
        C expected;
        std::optional<C> got;
    } cases[] = {
        {"enum index 0", C::unexpectedEnumCase, failureOf<SplitOrientation>({0, 0, 0, 0})},
        {"enum index -1", C::unexpectedEnumCase, failureOf<SplitOrientation>({0xff, 0xff, 0xff, 0xff})},
        {"enum index N + 1", C::unexpectedEnumCase, failureOf<BridgeQueueEntryStatus>({0, 0, 0, 8})},
        {"error index 9", C::unexpectedEnumCase, failureOf<BridgeError>({0, 0, 0, 9, 0, 0, 0, 1, 0x41})},
        {"optional tag 2", C::unexpectedOptionalTag, failureOf<std::optional<std::string>>({2, 0, 0, 0, 0})},
        {"text past the end", C::bufferOverflow, failureOf<std::string>({0, 0, 0, 5, 0x41})},
        {"negative text length", C::bufferOverflow, failureOf<std::string>({0xff, 0xff, 0xff, 0xfe})},
        {"negative count", C::bufferOverflow, failureOf<std::vector<std::string>>({0x80, 0, 0, 0})},
        {"count beyond the items", C::bufferOverflow, failureOf<std::vector<std::int32_t>>({0, 0, 0, 2, 0, 0, 0, 1})},
        {"null object handle", C::unexpectedNullPointer, failureOf<std::shared_ptr<KessaBridge>>(Bytes(8, 0))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.expected);
    }
}

TEST(Converters, ABridgeErrorIndexOutOfRangeReadsNoMessage) {
    const Bytes bytes{0, 0, 0, 9, 0, 0, 0, 1, 0x41};
    ForeignReader r(bytes);
    EXPECT_THROW(ForeignConverter<BridgeError>::read(r), ForeignInternalError);
    // Only the four index bytes have been consumed. The index is rejected before the message is
    // touched, even though a valid text follows it.
    EXPECT_EQ(r.offset(), 4u);
}

TEST(Converters, ABridgeErrorCarriesTheWholeDisplayText) {
    // The bytes are assembled by hand, index 1 and then the text, because encoding a BridgeError
    // would leave the message out.
    const auto e = decode<BridgeError>(Bytes{0, 0, 0, 1} + encode(std::string("Workspace not found")));
    EXPECT_EQ(e.errorCase(), BridgeErrorCase::WorkspaceNotFound);
    EXPECT_EQ(e.message(), "Workspace not found");
    EXPECT_STREQ(e.what(), "KessaMacOS.BridgeError.WorkspaceNotFound(message: \"Workspace not found\")");
}

TEST(Converters, FixedRecordSizes) {
    // One byte for the boolean and eight for the number make nine, with no padding between them.
    EXPECT_EQ(encode(SessionInfo{true, 3}), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 3}));
    EXPECT_EQ(encode(bareEntry()).size(), 48u);
    const Bytes cost = encode(ProjectCostDto{});
    // The sum is 98 bytes for a default record, and the last two of them are zero bytes.
    EXPECT_EQ(cost.size(), 88u + 4 + 4 + 1 + 1);
    EXPECT_EQ(Bytes(cost.end() - 2, cost.end()), (Bytes{0, 0}));
}

TEST(Converters, RecordsRoundTrip) {
    const WorkspaceInfo workspace{"id", "title", "/tmp", "tag", 1, 2, 3};
    EXPECT_EQ(decode<WorkspaceInfo>(encode(workspace)), workspace);
    // The three lists have one, two and zero items, and optional values appear both present and
    // absent, so fields read in the wrong order would not compare equal.
    const SandboxInfo sandbox{true, "/w", {"/r"}, {"/rw", "/rw2"}, {}, false, 64, std::nullopt, 9,
                              BridgeEnforcementLevel::strict};
    EXPECT_EQ(decode<SandboxInfo>(encode(sandbox)), sandbox);
    const QueueEntryInfo entry{"e", "task", "w", -3, BridgeQueueEntryStatus::pausedByUser, "t0", "t1", std::nullopt,
                               "failed", 10, 20, 0.25};
    EXPECT_EQ(decode<QueueEntryInfo>(encode(entry)), entry);
    EXPECT_EQ(std::hash<QueueEntryInfo>{}(entry), std::hash<QueueEntryInfo>{}(entry));
    EXPECT_NE(std::hash<WorkspaceInfo>{}(workspace), std::hash<WorkspaceInfo>{}(WorkspaceInfo{}));
    // Two records in a row show that reading the first stops exactly where the second begins.
    const std::vector<QueueEntryInfo> two{bareEntry(), bareEntry()};
    EXPECT_EQ(decode<std::vector<QueueEntryInfo>>(encode(two)), two);
}

TEST(Converters, LiftRequiresTheWholeBuffer) {
    const Bytes session{1, 0, 0, 0, 0, 0, 0, 0, 3};
    EXPECT_EQ(ForeignBufferConverter<SessionInfo>::lift(bufferFromBytes(session)), (SessionInfo{true, 3}));
    // The tenth byte is surplus. A plain converter read would leave it in the reader, but lift
    // treats the buffer as exactly one value and refuses the remainder.
    const auto e = internalErrorOf([&] { ForeignBufferConverter<SessionInfo>::lift(bufferFromBytes(session + Bytes{0})); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->errorCase(), C::incompleteData);
    EXPECT_STREQ(e->what(), "The buffer still has data after lifting its containing value");
}
