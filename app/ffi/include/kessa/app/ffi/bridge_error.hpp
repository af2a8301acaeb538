#pragma once
// BridgeError: the core facade's error as the user-interface side receives it, one of eight
// cases with the core's whole display text ("Workspace not found", "Invalid operation: ...").
#include <cstddef>
#include <exception>
#include <functional>
#include <string>

#include "kessa/app/ffi/records.hpp"

namespace kessa::app::ffi {

class BridgeError : public std::exception {
public:
    BridgeError(BridgeErrorCase errorCase, std::string message);

    BridgeErrorCase errorCase() const { return case_; }
    const std::string& message() const { return message_; }
    // KessaMacOS.BridgeError.WorkspaceNotFound(message: "Workspace not found")
    const char* what() const noexcept override { return description_.c_str(); }

    friend bool operator==(const BridgeError& a, const BridgeError& b) {
        return a.case_ == b.case_ && a.message_ == b.message_;
    }

private:
    BridgeErrorCase case_;
    std::string message_;
    std::string description_;
};

}  // namespace kessa::app::ffi

template <>
struct std::hash<kessa::app::ffi::BridgeError> {
    std::size_t operator()(const kessa::app::ffi::BridgeError& e) const noexcept {
        return std::hash<std::string>{}(e.message()) * 31 + static_cast<std::size_t>(e.errorCase());
    }
};
