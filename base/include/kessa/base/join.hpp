#pragma once
// Texts joined with a separator between each two.
#include <span>
#include <string>
#include <string_view>

namespace kessa::base {

std::string join(std::span<const std::string> parts, std::string_view separator);

}  // namespace kessa::base
