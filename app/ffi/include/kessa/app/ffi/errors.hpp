#pragma once
// The bridge's own failures on the user-interface side. ForeignInternalError: a call or a value
// the binding could not complete, with fixed descriptions. ContractViolation: a non-throwing
// operation whose core answered against the contract; it is thrown where the process would
// otherwise have to stop.
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kessa::app::ffi {

class ForeignInternalError : public std::exception {
public:
    enum class Case {
        corePanic,                 // call status 2; carries the core's message
        bufferOverflow,            // a read would pass the end of the buffer
        incompleteData,            // bytes remain after a whole value was read
        unexpectedOptionalTag,     // an optional's tag is neither 0 nor 1
        unexpectedEnumCase,        // an enum or error index is out of range
        unexpectedNullPointer,     // an object handle in a buffer is 0
        unexpectedCallStatusCode,  // a status code none of 0 to 3
        unexpectedCallError,       // status 1 on a call without an error handler
        unexpectedStaleHandle,     // a handle not in the handle map
    };

    explicit ForeignInternalError(Case c);
    static ForeignInternalError corePanic(std::string message);

    Case errorCase() const { return case_; }
    // The core's message of corePanic; empty for the other cases.
    const std::string& message() const { return message_; }
    // The plain textual form of a case without payload: its bare name ("unexpectedStaleHandle").
    std::string_view caseName() const;
    // The fixed description, or corePanic's message.
    const char* what() const noexcept override;

private:
    Case case_;
    std::string message_;
};

class ContractViolation : public std::runtime_error {
public:
    ContractViolation(std::string_view operation, const std::exception& cause);
    const std::string& operation() const { return operation_; }

private:
    std::string operation_;
};

}  // namespace kessa::app::ffi
