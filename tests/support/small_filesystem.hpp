#pragma once
// A filesystem of a few hundred KiB that a program under test writes to and the test fills and
// frees. The program runs in a user and mount namespace of its own (`unshare -Urm`, which an
// ordinary user may make as root may), where a size-limited tmpfs is mounted over a folder,
// seeded with that folder's files; outside, nothing changes. The test reaches the mount through
// /proc/PID/root of the program.
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace testing_support {

class SmallFilesystem {
public:
    SmallFilesystem(std::filesystem::path folder, std::size_t kib) : folder_(std::move(folder)), kib_(kib) {}

    // The command line that runs `argv` with the tmpfs at the folder. The folder's files are
    // copied in from under the mount (the shell stands in the folder as it mounts over it).
    std::vector<std::string> wrap(const std::vector<std::string>& argv) const {
        std::vector<std::string> all{
            "/usr/bin/unshare", "-Urm", "/bin/sh", "-c",
            "set -e; here=$PWD; cd \"$1\"; mount -t tmpfs -o size=" + std::to_string(kib_) +
                "k,mode=0700 kessa-small \"$1\"; cp -a . \"$1\"/; cd \"$here\"; shift; exec \"$@\"",
            "sh", folder_.string()};
        all.insert(all.end(), argv.begin(), argv.end());
        return all;
    }

    // `path` (under the folder) as the test sees it while program `pid` runs.
    std::filesystem::path seen(pid_t pid, const std::filesystem::path& path) const {
        return std::filesystem::path("/proc/" + std::to_string(pid) + "/root") / path.relative_path();
    }

    // Writes a file of its own until no byte more fits; false when the writes stop for another
    // reason (the mount is not there).
    bool fill(pid_t pid) const {
        const int fd = ::open(filler(pid).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        const std::string chunk(4096, 'x');
        ssize_t n = 0;
        std::size_t written = 0;
        while ((n = ::write(fd, chunk.data(), chunk.size())) > 0 && written < (kib_ + 64) * 1024)
            written += static_cast<std::size_t>(n);
        const bool full = n < 0 && errno == ENOSPC;
        ::close(fd);
        return full;
    }
    bool free(pid_t pid) const { return ::unlink(filler(pid).c_str()) == 0; }

private:
    std::filesystem::path filler(pid_t pid) const { return seen(pid, folder_ / "filler"); }

    std::filesystem::path folder_;
    std::size_t kib_;
};

}  // namespace testing_support
