#pragma once
// Where the launcher keeps what it takes out of sight. The sandbox's own leftovers (an entry the
// user's later change replaced, a link a confined process made) go to displaced/ in the sandbox's
// own folder, the newest kept. The user's own files a carry replaced go to replaced/ beside every
// sandbox's folder, which nothing prunes, and a line in the sandbox's folder names each. Every name
// there is made exclusively: two takes in the same second never meet.
#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "kessa/base/fd.hpp"
#include "kessa/sandbox/layers.hpp"

namespace kessa::sandbox {

class Aside {
public:
    explicit Aside(std::filesystem::path own) : own_(std::move(own)) {}
    ~Aside();
    Aside(const Aside&) = delete;
    Aside& operator=(const Aside&) = delete;

    // The sandbox's own `name` in `folder` moved into displaced/; removed where it cannot be, since
    // it must not show.
    void ours(int folder, const std::string& name);

    // The user's file `name` in `folder` (shown as `real`) kept in replaced/: the same file by a
    // second name, else a copy of its content. Whether it is kept; only then may it be replaced.
    bool users(int folder, const std::string& name, const std::filesystem::path& real);

private:
    int folder(base::Fd& fd, const std::filesystem::path& path);
    void prune();

    std::filesystem::path own_;
    base::Fd displaced_, replaced_;
    int taken_ = 0;
};

// A later change of the two: the kernel's change time, which a confined process cannot set back.
bool later(const struct stat& a, const struct stat& b);
// A time at `since` or after it.
bool not_before(const timespec& time, const timespec& since);

// The content of the open regular file `in` written into a new file `name` of `folder` (made
// exclusively, `mode`) and flushed; false, with nothing left there, where it cannot be.
bool copy_into(int in, int folder, const std::string& name, unsigned mode);

}  // namespace kessa::sandbox
