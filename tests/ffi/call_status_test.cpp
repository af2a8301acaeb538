// checkCallStatus for every status code, against buffers the real core library made.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal_error_of.hpp"
#include "kessa/app/ffi/bridge_error.hpp"
#include "proxy_support.hpp"
#include "kessa/app/ffi/call.hpp"

using namespace kessa::app::ffi;

namespace {

// An empty vector becomes a null buffer without an allocation, which is how a status without any
// message looks.
ForeignCallStatus statusOf(std::int8_t code, std::vector<std::uint8_t> error) {
    return ForeignCallStatus{code, error.empty() ? ForeignBuffer{0, 0, nullptr} : bufferFromBytes(error)};
}

// Builds the layout of a core error: index, text length, then the text, with both numbers
// big-endian. encodedError(9, "x") gives 0 0 0 9 0 0 0 1 78 in hexadecimal.
std::vector<std::uint8_t> encodedError(std::int32_t index, const std::string& text) {
    std::vector<std::uint8_t> bytes;
    for (std::int32_t v : {index, static_cast<std::int32_t>(text.size())})
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> shift));
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

// Turns the thrown internal error into a value, so that a test can compare its case and text.
// Without a handler, status 1 has nothing to decode its buffer with.
std::optional<ForeignInternalError> statusFailure(ForeignCallStatus status, ErrorHandler handler = nullptr) {
    return internalErrorOf([&] { checkCallStatus(status, handler); });
}

}  // namespace

TEST(CheckCallStatus, SuccessReturns) {
    ForeignCallStatus status{0, ForeignBuffer{0, 0, nullptr}};
    EXPECT_NO_THROW(checkCallStatus(status));
}

TEST(CheckCallStatus, InternalErrorCases) {
    using C = ForeignInternalError::Case;
    // A named string is needed because the range in the table takes begin and end from it, and
    // both must refer to the same object.
    const std::string boom = "boom";
    struct Case {
        const char* name;
        std::int8_t code;
        std::vector<std::uint8_t> error;
        C expected;
        std::string what;
    } cases[] = {
        {"status 1 without a handler", 1, encodedError(1, "Workspace not found"), C::unexpectedCallError,
         "CALL_ERROR but no errorClass specified"},
        {"status 2 with a message", 2, {boom.begin(), boom.end()}, C::corePanic, "boom"},
        {"status 2 with an empty buffer", 2, {}, C::corePanic, "The core library failed without a message"},
        {"status 4", 4, {}, C::unexpectedCallStatusCode, "Unexpected call status code"},
        {"status -1", -1, {}, C::unexpectedCallStatusCode, "Unexpected call status code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = statusFailure(statusOf(c.code, c.error));
        // ASSERT leaves the test at once, which keeps the next lines from dereferencing an empty
        // optional.
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->errorCase(), c.expected);
        EXPECT_EQ(std::string(e->what()), c.what);
    }
}

TEST(CheckCallStatus, StatusOneWithTheBridgeErrorHandlerThrowsTheCoresError) {
    ForeignCallStatus status =
        statusOf(1, encodedError(4, "Invalid operation: Unknown direction: up. Use 'next' or 'prev'"));
    try {
        checkCallStatus(status, throwBridgeError);
        // Without this line the test would pass if checkCallStatus returned normally.
        FAIL() << "no BridgeError";
    } catch (const BridgeError& e) {
        // Index 4 selects InvalidOperation. message() keeps the core's text whole, including its
        // "Invalid operation: " prefix, while what() wraps that text in the case name and quotes.
        EXPECT_EQ(e.errorCase(), BridgeErrorCase::InvalidOperation);
        EXPECT_EQ(e.message(), "Invalid operation: Unknown direction: up. Use 'next' or 'prev'");
        EXPECT_STREQ(e.what(),
                     "KessaMacOS.BridgeError.InvalidOperation(message: \"Invalid operation: Unknown direction: up. "
                     "Use 'next' or 'prev'\")");
    }
}

TEST(CheckCallStatus, AnUnreadableErrorBufferThrowsTheReadersError) {
    // Index 9 is outside the error enum, so the handler fails while decoding and never gets to
    // build a BridgeError. The reader's error comes out in its place.
    const auto e = statusFailure(statusOf(1, encodedError(9, "x")), throwBridgeError);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->errorCase(), ForeignInternalError::Case::unexpectedEnumCase);
}

TEST(CheckCallStatusDeathTest, StatusThreeStopsTheProcess) {
    ForeignCallStatus status{3, ForeignBuffer{0, 0, nullptr}};
    // The statement runs in a child process, so stopping it leaves the test runner alive; the text
    // is matched against what the child writes to stderr.
    EXPECT_DEATH(checkCallStatus(status), "Cancellation not supported yet");
}

TEST(LiftResult, BooleansAndTexts) {
    // Any nonzero byte counts as true, not just 1. A null buffer, two lines down, lifts to an
    // empty string and is not an error.
    EXPECT_TRUE(liftResult<bool>(std::int8_t{2}));
    EXPECT_FALSE(liftResult<bool>(std::int8_t{0}));
    EXPECT_EQ(liftResult<std::string>(ForeignBuffer{0, 0, nullptr}), "");
    EXPECT_EQ(liftResult<std::string>(bufferFrom("text")), "text");
}

TEST(MakeForeignCall, ReturnsTheRawResultAfterTheCheck) {
    // The lambda leaves the status alone, so it stays at success and 7 passes through unchanged.
    // The second lambda returns nothing, which shows that void calls are checked too: code 5 is
    // unknown and throws.
    const int result = makeForeignCall([](ForeignCallStatus*) { return 7; });
    EXPECT_EQ(result, 7);
    EXPECT_THROW(makeForeignCall([](ForeignCallStatus* s) { s->code = 5; }), ForeignInternalError);
}
