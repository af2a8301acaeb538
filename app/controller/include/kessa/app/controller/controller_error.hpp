#pragma once
// ControllerError: a CoreBridge operation that refused, with the error domain and code that its
// callers and the control socket report.
#include <stdexcept>
#include <string>

namespace kessa::app::controller {

class ControllerError : public std::runtime_error {
public:
    explicit ControllerError(const std::string& description, int code = -1)
        : std::runtime_error(description), code_(code) {}

    static constexpr const char* domain() { return "kessa"; }
    int code() const { return code_; }

private:
    int code_;
};

}  // namespace kessa::app::controller
