#pragma once
// Runs a child process with pipes: standard input from a text, standard output and error read
// back, an optional time limit. The child starts with default signal dispositions, an empty
// signal mask, its own process group and no descriptors but the three pipes.
//
// run_process does everything in one call. Callers that must not block (a task running for
// minutes beside a main loop) use its steps: spawn_process starts the child, pump_streams feeds
// its input and hands its output on as it comes, reap_child collects its end.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "kessa/base/fd.hpp"
#include "kessa/base/result.hpp"

namespace kessa::base {

struct ProcessOptions {
    std::string input;                              // written to standard input, which is then closed
    std::chrono::milliseconds timeout{0};           // 0: no limit; past it the group gets SIGKILL
    std::optional<std::vector<std::string>> env;    // "NAME=value" entries; none: this process's
    std::optional<std::filesystem::path> cwd;
    int cwd_folder = -1;                            // a folder's descriptor to start in, in place of cwd
    std::size_t max_output = 64 * 1024 * 1024;      // bytes kept of each stream; the rest is read and dropped
};

struct ProcessResult {
    int exit_code = -1;    // when the child exited
    int term_signal = 0;   // when a signal ended it
    bool timed_out = false;
    std::string out, err;
    bool success() const { return exit_code == 0 && !timed_out; }
};

// argv[0] is looked up on PATH when it holds no slash. Fails only when the child cannot be started.
Result<ProcessResult, std::string> run_process(const std::vector<std::string>& argv,
                                               const ProcessOptions& options = {});

// A started child: its id (also its process group's) and this side of its three pipes, all
// non-blocking. A pipe that has ended is closed and holds -1.
struct ChildProcess {
    pid_t pid = -1;
    Fd input, output, error;
};

// Starts `argv` with `options.env` and `options.cwd` or `options.cwd_folder` (input, timeout and
// max_output are the caller's business from here on). Fails with "cannot start {argv[0]}: {reason}".
Result<ChildProcess, std::string> spawn_process(const std::vector<std::string>& argv,
                                                const ProcessOptions& options = {});

// Where pump_streams hands what the child writes, one read at a time.
struct StreamSinks {
    std::function<void(std::string_view)> output, error;
};

enum class PumpEnd { streams_ended, deadline_passed, woken };

// Writes `input` to the child (advancing it past what was written; the input pipe is closed once
// all of it is written, or at once when the child stops reading) and hands both output streams to
// `sinks`, reading whichever is ready so that neither can fill up while the other is waited on.
// Returns when both output streams have ended, when `deadline` has passed, or when `wake_fd`
// (-1: none) turns readable. Writing never raises SIGPIPE.
PumpEnd pump_streams(ChildProcess& child, std::string_view& input, const StreamSinks& sinks,
                     std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
                     int wake_fd = -1);

// How a child ended: `exit_code` when it exited, `term_signal` when a signal ended it.
struct ExitStatus {
    int exit_code = -1;
    int term_signal = 0;
    // The exit status, or the number of the ending signal.
    int code() const { return term_signal != 0 ? term_signal : exit_code; }
};

// Collects the end of child `pid`: waits for it when `block`, else gives none while it still runs.
// A child that cannot be waited for (already collected elsewhere) counts as ended with exit code -1.
std::optional<ExitStatus> reap_child(pid_t pid, bool block);

}  // namespace kessa::base
