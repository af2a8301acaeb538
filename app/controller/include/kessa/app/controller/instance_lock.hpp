#pragma once
// One running application per user: an advisory lock on "kessa.lock" in the private run folder
// "kessa/run" (0700). The file is opened close-on-exec and without following links, mode 0600,
// so no child inherits the lock and nobody else can plant or read it; while held it names the
// holder's pid. The kernel drops the lock with the process, so a crashed holder blocks nothing.
#include <filesystem>
#include <optional>

#include <sys/types.h>

#include "kessa/base/fd.hpp"

namespace kessa::app::controller {

class InstanceLock {
public:
    enum class Outcome {
        acquired,     // this process holds it
        heldByOther,  // another process holds it: holder() names it when the file says
        unavailable,  // the file cannot be made: the caller runs without a lock
    };

    explicit InstanceLock(std::filesystem::path path = defaultPath());
    ~InstanceLock();  // releases
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    Outcome acquire();
    // The pid the file names, read when the lock was found held.
    std::optional<pid_t> holder() const { return holder_; }
    bool held() const { return fd_.get() >= 0; }
    // Removes the file while still holding the lock, then lets it go, so that a starter that
    // opened the old file notices it is gone and opens a new one. Nothing when not held.
    void release();

    const std::filesystem::path& path() const { return path_; }
    // "kessa/run/kessa.lock" under the per-user application folder.
    static std::filesystem::path defaultPath();

private:
    std::filesystem::path path_;
    base::Fd fd_;
    std::optional<pid_t> holder_;
};

}  // namespace kessa::app::controller
