#pragma once
// Where the start-up's time goes: with KESSA_STARTUP_TRACE set (to anything) in the environment,
// each step of the launch writes "kessa: startup +N.N ms STEP" to standard error, N counted from
// the first mark (the program's main). Main thread only. A step is written the first time only,
// so steps that every pane passes (a shell spawned, its first output) show the first pane's.
// Without the variable nothing is written.
#include <string_view>

namespace kessa::app::controller {

void startupMark(std::string_view step);

}  // namespace kessa::app::controller
