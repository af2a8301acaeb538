#pragma once
// Why a failed agent task failed, in the agent's own words: the "result" of the JSON object its
// output ends with when that object says "is_error": true (claude writes "Not logged in · Please
// run /login" there and nothing to its standard error), else the last line of its standard error
// that is not blank. The text is the agent's: it is made one line of plain text, at most
// kFailureReasonCharacters characters, before anything shows it.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kessa::app::oversight {

inline constexpr std::size_t kFailureReasonCharacters = 300;

std::optional<std::string> queueFailureReason(std::string_view output, std::string_view errors);

}  // namespace kessa::app::oversight
