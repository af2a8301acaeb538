#pragma once
// What an agent task says in the last JSON object its output ends with: the model it used (the
// text under "model") and, for a failed task, its own sentence of why (the text under "result"
// when "is_error" is true). The output is the agent's, so the lookup is bounded: an object past
// kModelObjectCap bytes or nested deeper than kModelObjectDepth gives no model, and nothing of the
// output is built into a document.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kessa::app::oversight {

inline constexpr std::size_t kModelObjectCap = 4 * 1024 * 1024;
inline constexpr std::size_t kModelObjectDepth = 64;

// The last object is the one that starts a line (or the output) and runs to the end of the output,
// trailing blanks aside.
std::optional<std::string> queueOutputModel(std::string_view output);
std::optional<std::string> queueOutputError(std::string_view output);

}  // namespace kessa::app::oversight
