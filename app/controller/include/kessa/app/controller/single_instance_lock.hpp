#pragma once
// One Kessa application per user: "kessa.lock" in the private run folder (the one holding the
// default control socket), held with flock for the life of the process and holding its pid.
// Two instances on one home would otherwise both save the one session file, the last one winning.
#include <filesystem>
#include <string>

#include "kessa/base/fd.hpp"
#include "kessa/base/result.hpp"

namespace kessa::app::controller {

// Who holds the lock we could not take.
struct LockHolder {
    long pid = 0;  // 0 when the file names none
    // "another kessa is running (pid N)"
    std::string message() const;
};

class SingleInstanceLock {
public:
    // "kessa.lock" beside the default control socket.
    static std::filesystem::path defaultPath();

    // Takes the lock at `file`, making its folder (0700) when missing, and writes this process's
    // id into it. A file that cannot be opened at all gives a lock that holds nothing, with a log
    // line: the program then runs without one rather than not at all.
    static base::Result<SingleInstanceLock, LockHolder> acquire(const std::filesystem::path& file = defaultPath());

    // Released when the process ends or the lock is dropped. The file stays: removing it would
    // let a third instance lock a new file while a second still waits on the old one.
    bool held() const { return fd_.get() >= 0; }

private:
    explicit SingleInstanceLock(base::Fd fd) : fd_(std::move(fd)) {}
    base::Fd fd_;
};

}  // namespace kessa::app::controller
