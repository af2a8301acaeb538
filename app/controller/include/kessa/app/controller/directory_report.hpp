#pragma once
// The directory a terminal's shell reports through OSC 7, as the emulator hands it over.
#include <optional>
#include <string>
#include <string_view>

namespace kessa::app::controller {

// A directory report ("file://HOST/escaped/path") when it is about this machine: an empty host,
// "localhost" or this machine's name give "file://" and the still-escaped path; none for a
// report from another host (a shell over ssh) or one that is not a file address.
std::optional<std::string> localDirectoryReport(std::string_view uri);

// Percent-decoded text; none on a malformed escape, an escaped NUL or bytes that are not UTF-8,
// so that a bad report never becomes a directory name that means something else.
std::optional<std::string> percentDecoded(std::string_view text);

}  // namespace kessa::app::controller
