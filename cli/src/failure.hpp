#pragma once
// A command that failed; the client ends with "Error: {text}" and status 1.
#include <stdexcept>
#include <string>

namespace kessa::cli {

class Failure : public std::runtime_error {
public:
    explicit Failure(const std::string& text) : std::runtime_error(text) {}
};

// The system's text for an errno value ("No such file or directory").
std::string system_error_text(int error);

}  // namespace kessa::cli
