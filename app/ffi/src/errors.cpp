/*
 * Gives the bridge's exceptions their texts. ForeignInternalError looks its name and description
 * up in a table by case, while ContractViolation and BridgeError compose theirs when constructed.
 */
#include "kessa/app/ffi/errors.hpp"

#include "kessa/app/ffi/bridge_error.hpp"

namespace kessa::app::ffi {

namespace {

struct CaseText {
    std::string_view name;
    std::string_view description;
};

// Indexed by the numeric value of Case, so the rows must keep the enum's order:
// unexpectedStaleHandle is 8 and reads the ninth row. The description of corePanic is empty
// because what() returns the core's message for it.
constexpr CaseText kCases[] = {
    {"corePanic", ""},
    {"bufferOverflow", "Reading the requested value would read past the end of the buffer"},
    {"incompleteData", "The buffer still has data after lifting its containing value"},
    {"unexpectedOptionalTag", "Unexpected optional tag; should be 0 or 1"},
    {"unexpectedEnumCase", "Raw enum value doesn't match any cases"},
    {"unexpectedNullPointer", "Raw pointer value was null"},
    {"unexpectedCallStatusCode", "Unexpected call status code"},
    {"unexpectedCallError", "CALL_ERROR but no errorClass specified"},
    {"unexpectedStaleHandle", "The object in the handle map has been dropped already"},
};

const CaseText& textOf(ForeignInternalError::Case c) { return kCases[static_cast<std::size_t>(c)]; }

}  // namespace

ForeignInternalError::ForeignInternalError(Case c) : case_(c) {}

ForeignInternalError ForeignInternalError::corePanic(std::string message) {
    ForeignInternalError e(Case::corePanic);
    e.message_ = std::move(message);
    return e;
}

std::string_view ForeignInternalError::caseName() const { return textOf(case_).name; }

const char* ForeignInternalError::what() const noexcept {
    // The data() pointer serves as a C string only because every description is a whole literal
    // with its closing null.
    return case_ == Case::corePanic ? message_.c_str() : textOf(case_).description.data();
}

ContractViolation::ContractViolation(std::string_view operation, const std::exception& cause)
    : std::runtime_error("Kessa bridge contract violated by the core in " + std::string(operation) + ": " +
                         cause.what()),
      operation_(operation) {}

BridgeError::BridgeError(BridgeErrorCase errorCase, std::string message)
    : case_(errorCase), message_(std::move(message)) {
    std::string escaped;
    for (char c : message_) {
        // Quotes and backslashes get a backslash, so the message a"b appears as a\"b and the
        // closing quote stays unambiguous.
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    // Case numbers start at 1 and the name table at 0, hence the minus one.
    description_ = "KessaMacOS.BridgeError." +
                   std::string(kBridgeErrorCaseNames[static_cast<std::size_t>(errorCase) - 1]) + "(message: \"" +
                   escaped + "\")";
}

}  // namespace kessa::app::ffi
