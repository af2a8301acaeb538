#pragma once
// How the launcher ends when the command cannot run: one line beginning "kessa-sandbox-exec:" on
// standard error, and a status of its own that no confined command is mistaken for.
#include <string_view>

namespace kessa::sandbox {

inline constexpr int kCannotRun = 126;
inline constexpr int kNotFound = 127;  // no such command

[[noreturn]] void fail(std::string_view message, int status = kCannotRun);

}  // namespace kessa::sandbox
