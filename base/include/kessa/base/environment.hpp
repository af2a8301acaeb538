#pragma once
// The environment a child process gets: this process's own, never changed in place (another
// thread may read it at any moment), copied with entries added and others left out.
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kessa::base {

using EnvironmentAdditions = std::vector<std::pair<std::string, std::string>>;

// The "NAME=value" entries of `from` (none: this process's environment) in their order, without
// those whose name starts with one of `removed_prefixes` or is named in `additions`, followed by
// `additions` in their order.
std::vector<std::string> environment_with(const EnvironmentAdditions& additions,
                                          std::span<const std::string_view> removed_prefixes = {},
                                          const char* const* from = nullptr);

}  // namespace kessa::base
