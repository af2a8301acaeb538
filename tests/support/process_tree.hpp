#pragma once
// Real process trees for the agent-detection and port-scan tests: a shell in its own process group whose
// children carry chosen names.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "kessa/base/file.hpp"
#include "kessa/base/proc.hpp"
#include "poll_until.hpp"
#include "temp_home.hpp"

extern char** environ;

namespace testing_support {

// A process may end while it is read: its files then read as empty, never as an exception.
inline std::string proc_file_of(std::uint32_t pid, const char* name) {
    auto bytes = kessa::base::read_file("/proc/" + std::to_string(pid) + "/" + name);
    return bytes ? std::move(*bytes) : std::string();
}

inline std::string comm_of(std::uint32_t pid) {
    auto line = proc_file_of(pid, "comm");
    return line.substr(0, line.find('\n'));
}

inline std::string cmdline_of(std::uint32_t pid) { return proc_file_of(pid, "cmdline"); }

// A real process tree: `/bin/sh -c script bin_dir` in its own process group, killed with all
// its descendants at the end of the test. The test adopts the orphans so it can reap them too.
class ProcessTree {
public:
    ProcessTree(const std::string& script, const std::filesystem::path& bin_dir) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        std::vector<std::string> args = {"/bin/sh", "-c", script, bin_dir.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, "/bin/sh", nullptr, &attr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
    }
    ~ProcessTree() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        while (::waitpid(-pid_, nullptr, 0) > 0 || errno == EINTR) {
        }
    }
    pid_t pid() const { return pid_; }

    // Waits until the descendants carry exactly these names (children are "sh" until they exec)
    // and have finished exec: the kernel renames a process before its new command line exists.
    bool wait_for(const std::multiset<std::string>& names) const {
        return pollUntil([&] {
            std::multiset<std::string> seen;
            bool started = true;
            for (auto p : kessa::base::proc::descendant_pids(static_cast<std::uint32_t>(pid_))) {
                seen.insert(comm_of(p));
                started = started && !cmdline_of(p).empty();
            }
            return started && seen == names;
        });
    }

private:
    pid_t pid_ = -1;
};

// Names for the children: links to the real programs, so that the kernel names each process
// after its link.
class BinDir : public TempDir {
public:
    void link(const std::string& name, const std::filesystem::path& target) {
        std::filesystem::create_symlink(target, path() / name);
    }
    // A copy of `program` at `name`, which may hold folders ("usr/local/bin/amp").
    void copy(const std::filesystem::path& name, const std::filesystem::path& program) {
        std::filesystem::create_directories((path() / name).parent_path());
        std::filesystem::copy_file(program, path() / name);
    }
};

}  // namespace testing_support
