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

// The start time in the text of /proc/<pid>/stat (field 22, clock ticks since boot): with the
// pid it names one process, even after the pid is reused.
std::optional<std::uint64_t> start_time_in_stat(std::string_view stat);
std::optional<std::uint64_t> start_time(std::uint32_t pid);

// Whether the process runs with no-new-privileges ("NoNewPrivs:" of /proc/<pid>/status); none
// when it is gone or the line cannot be read.
std::optional<bool> no_new_privs(std::uint32_t pid);

}  // namespace kessa::base::proc
