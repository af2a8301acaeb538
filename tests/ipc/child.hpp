#pragma once
// Runs a piece of a test in a forked child and hands back what it reports, for peers that must be
// another process: a descendant, an orphan, another user.
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace ipc_testing {

// `body` runs in a child of this process; its text comes back through a pipe. The child ends
// with _exit, so nothing of this process is torn down twice.
inline std::string in_child(const std::function<std::string()>& body) {
    int out[2];
    if (::pipe(out) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        const std::string report = body();
        (void)!::write(out[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    ::waitpid(pid, nullptr, 0);
    return report;
}

}  // namespace ipc_testing
