#pragma once
// Process facts read from /proc, without starting any child process.
#include <cstdint>
#include <optional>
#include <string_view>

namespace kessa::base::proc {

// The parent id in the text of /proc/<pid>/stat, "pid (name) state ppid ...". The name may hold
// blanks and parentheses, so the fields are taken after the last ')'.
std::optional<std::uint32_t> parent_in_stat(std::string_view stat);

// The parent id of a running process; none when it is gone or its stat cannot be read.
std::optional<std::uint32_t> parent_pid(std::uint32_t pid);

}  // namespace kessa::base::proc
