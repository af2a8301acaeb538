#pragma once
// Runs a child process with pipes: standard input from a text, standard output and error read
// back, an optional time limit. The child starts with default signal dispositions, an empty
// signal mask, its own process group and no descriptors but the three pipes.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kessa/base/result.hpp"

namespace kessa::base {

struct ProcessOptions {
    std::string input;                              // written to standard input, which is then closed
    std::chrono::milliseconds timeout{0};           // 0: no limit; past it the group gets SIGKILL
    std::optional<std::vector<std::string>> env;    // "NAME=value" entries; none: this process's
    std::optional<std::filesystem::path> cwd;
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

}  // namespace kessa::base
