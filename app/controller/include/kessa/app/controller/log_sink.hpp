#pragma once
// Sends the libraries' log records (base::log, info and up) to the application's log lines, so
// that the oversight's and the core's diagnostics reach standard error beside the "kessa: ..."
// lines, at their level (info as info, warnings and errors as warnings). Each record is its
// message alone, one line.
namespace kessa::app::controller {

// Once per process, before anything logs; later calls do nothing.
void installLogLineSink();

}  // namespace kessa::app::controller
