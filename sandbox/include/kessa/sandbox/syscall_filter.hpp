#pragma once
// The seccomp filter: what Landlock cannot refuse, refused by system call.
#include <string>

#include "kessa/base/result.hpp"

namespace kessa::sandbox {

struct SyscallRules {
    // socket() fails with EACCES for every family but Unix sockets, and for TCP too unless
    // `tcp_by_landlock` (then TCP sockets may be made, and Landlock refuses bind and connect).
    // io_uring, which could make sockets past the filter, is refused.
    bool deny_network = false;
    bool tcp_by_landlock = false;
    // Strict enforcement: a program must not run from memory, where Landlock sees no path. A
    // memfd must be created sealed against execution (MFD_NOEXEC_SEAL, when `memfd_noexec_seal`
    // says the kernel has it; without it memfd_create is refused), and execveat with
    // AT_EMPTY_PATH (fexecve) is refused.
    bool confine_exec = false;
    bool memfd_noexec_seal = false;

    bool any() const { return deny_network || confine_exec; }
};

// Whether this kernel knows MFD_NOEXEC_SEAL (Linux 6.3 and later). Asked before the filter is in.
bool kernel_has_memfd_noexec_seal();

// From now on, for this process and everything it starts. With rules, every system call of
// another architecture kills the program, since the filter only knows the native numbers; without
// any, the filter allows everything and only marks the process as confined (one more filter in
// "Seccomp_filters:" of /proc/PID/status). Needs no-new-privileges already set.
base::Result<void, std::string> install_syscall_filter(const SyscallRules& rules);

}  // namespace kessa::sandbox
