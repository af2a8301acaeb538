#pragma once
// The seccomp filter the confined command runs under: what no mount can refuse, refused by system
// call. The container installs it last, just before the command starts.
#include <span>
#include <string>
#include <string_view>

#include "kessa/base/result.hpp"

namespace kessa::sandbox {

struct SyscallRules {
    // socket() fails with EACCES for the Internet families: with the network denied nothing is
    // sent, not even inside the container's own network. Local ones (Unix, netlink) stay.
    bool deny_network = false;
    // Strict enforcement: a program must not run from memory, where no path can be checked. A
    // memfd must be created sealed against execution (MFD_NOEXEC_SEAL, when `memfd_noexec_seal`
    // says the kernel has it; without it memfd_create is refused), and execveat with
    // AT_EMPTY_PATH (fexecve) is refused.
    bool confine_exec = false;
    bool memfd_noexec_seal = false;
};

// A system call the filter refuses whatever the rules, with the answer the program gets.
struct RefusedCall {
    enum class Answer { NotPermitted, NotThere };  // EPERM; ENOSYS, as from a kernel without it
    std::string_view name;
    long number;
    Answer answer;
};
std::span<const RefusedCall> refused_calls();

// Whether this kernel knows MFD_NOEXEC_SEAL (Linux 6.3 and later). Asked before the filter is in.
bool kernel_has_memfd_noexec_seal();

// The compiled filter (struct sock_filter, in order), as the kernel loads it. Always: typing into
// the terminal from inside (the TIOCSTI and TIOCLINUX ioctls) is refused, while job control stays;
// the calls of refused_calls() are refused; every system call of another architecture kills the
// program, since the filter only knows the native numbers. The filter also marks the process as confined (one more filter in
// "Seccomp_filters:" of /proc/PID/status), for the application's peer checks.
base::Result<std::string, std::string> compile_syscall_filter(const SyscallRules& rules);

}  // namespace kessa::sandbox
