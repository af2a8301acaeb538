/*
 * Turns an errno value into text, copied into a string because strerror may reuse its buffer.
 */
#include "failure.hpp"

#include <cstring>

namespace kessa::cli {

std::string system_error_text(int error) { return std::strerror(error); }

}  // namespace kessa::cli
