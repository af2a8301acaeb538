#pragma once
// What a program does with the session file around the controller's life: restore it at launch,
// save it on a timer and at the end, with the log lines a user finds afterwards.
#include <memory>

namespace kessa::app::controller {

class CoreBridge;
class FailureStreak;

// Restores the session and logs the outcome ("kessa: restored {n} workspace(s)" or
// "kessa: session restore failed: {error}"). When no workspace is open afterwards, whether or not
// the restore failed, opens one titled "default" in the home folder.
void restoreSessionAtLaunch(CoreBridge& bridge);

// The repeating save, written off the main loop; its outcome goes to `streak` when it lands, so
// the first failure of a run of them is logged, and the recovery after it.
void saveSessionOnTimer(CoreBridge& bridge, const std::shared_ptr<FailureStreak>& streak);

// The last save, at quitting: a failure is logged ("kessa: failed to save session: {error}"),
// followed on the line by what it leaves unsaved: the changes since the last save of the run, or
// all of the run's.
void saveSessionAtQuit(CoreBridge& bridge);

}  // namespace kessa::app::controller
