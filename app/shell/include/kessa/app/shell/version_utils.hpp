#pragma once
// Which of two version texts ("0.1.0-beta.21", "v1.2") is newer.
#include <string_view>

namespace kessa::app::shell::VersionUtils {

// Whether `candidate` is newer than `reference`. Each text loses one leading lower-case "v" and
// everything from its first "-" (which marks a pre-release); the rest splits at "." into whole
// numbers with an optional sign. A piece that is no such number, or does not fit 64 bits, is
// skipped. The lists compare piece by piece, a missing piece counting as 0; when equal, a release
// is newer than a pre-release of the same numbers.
bool isVersion(std::string_view candidate, std::string_view reference);

}  // namespace kessa::app::shell::VersionUtils
