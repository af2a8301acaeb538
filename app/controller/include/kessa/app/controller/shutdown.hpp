#pragma once
// The end of a run, in the one order every program that serves the controller follows.
#include <functional>

namespace kessa::app::controller {

class CoreBridge;

// Main thread, once. First nothing more is served: the socket goes and every open connection is
// ended, so that no request is answered after this point that the steps below would miss. Then
// `stopRepeatingWork` stops the program's timers (a running queue task is ended and its end
// recorded), the session is saved (a failure is logged), the queue history records handed over
// so far are written, `writeAuditLogThrough` writes the audit log through to stable storage (the
// oversight services' last flush), and standard output and error are flushed.
void shutDown(CoreBridge& bridge, const std::function<void()>& stopRepeatingWork,
              const std::function<void()>& writeAuditLogThrough);

}  // namespace kessa::app::controller
