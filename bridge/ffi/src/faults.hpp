#pragma once
// The two ways a call fails besides BridgeError; the guarded call turns both into call status 2.
#include <stdexcept>
#include <string>

namespace kessa::bridge::ffi {

// A fatal failure inside a call, with its message: a broken buffer, a failed callback, a null
// object pointer, an oversized value.
class Fault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An argument that could not be read; the operation does not run.
struct ConversionFailure {
    std::string arg;
    std::string reason;
};

}  // namespace kessa::bridge::ffi
