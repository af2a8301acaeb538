#include "kessa/sandbox/syscall_filter.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kessa::sandbox {

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kNativeArch = AUDIT_ARCH_X86_64;
constexpr std::uint32_t kX32Bit = 0x40000000;  // x32 calls share the architecture value
#elif defined(__aarch64__)
constexpr std::uint32_t kNativeArch = AUDIT_ARCH_AARCH64;
constexpr std::uint32_t kX32Bit = 0;
#else
constexpr std::uint32_t kNativeArch = 0;
constexpr std::uint32_t kX32Bit = 0;
#endif

constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr std::uint32_t kRefuse = SECCOMP_RET_ERRNO | EACCES;

// The low 32 bits of argument `i`, where an int argument lives.
constexpr std::uint32_t arg_low(int i) {
    return offsetof(seccomp_data, args) + 8 * i + (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4);
}

// A small assembler with named jump targets, resolved once the program is complete. Each label is
// placed after the jumps that use it: classic BPF only jumps forward.
class Program {
public:
    void load(std::uint32_t offset) { code_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
    void mask(std::uint32_t bits) { code_.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, bits)); }
    void ret(std::uint32_t value) { code_.push_back(BPF_STMT(BPF_RET | BPF_K, value)); }
    // When the accumulator equals `value` go to `label`, else fall through.
    void if_equal(std::uint32_t value, int label) { jump(BPF_JEQ, value, label); }
    void if_at_least(std::uint32_t value, int label) { jump(BPF_JGE, value, label); }
    void place(int label) { labels_.at(label) = static_cast<long>(code_.size()); }

    std::vector<sock_filter> finish() {
        for (auto [at, label] : fixups_) {
            const long offset = labels_[label] - static_cast<long>(at) - 1;
            // Classic BPF jumps at most 255 instructions forward.
            if (labels_[label] < 0 || offset < 0 || offset > 255) return {};
            code_[at].jt = static_cast<std::uint8_t>(offset);
        }
        return code_;
    }

private:
    void jump(std::uint16_t op, std::uint32_t value, int label) {
        fixups_.emplace_back(code_.size(), label);
        code_.push_back(BPF_JUMP(BPF_JMP | op | BPF_K, value, 0, 0));
    }
    std::vector<sock_filter> code_;
    std::vector<long> labels_ = std::vector<long>(16, -1);
    std::vector<std::pair<std::size_t, int>> fixups_;
};

// Debian 12's headers predate it.
#ifndef MFD_NOEXEC_SEAL
#define MFD_NOEXEC_SEAL 0x0008U
#endif

enum Label { kForeign, kNative, kIoctl, kSocket, kMemfd, kExecveat, kRefuseIt, kAllowIt, kNotPermitted, kNotThere, kNoFamily };

}  // namespace

std::span<const RefusedCall> refused_calls() {
    static constexpr RefusedCall kRefused[] = {
        // The kernel keyring is no namespace's: a session keyring (pam_keyinit, a Kerberos
        // KEYRING: cache) holds the user's keys for every process of theirs. Refused as a kernel
        // without keyrings would, so that programs go on without one.
        {"keyctl", SYS_keyctl, RefusedCall::Answer::NotThere},
        {"add_key", SYS_add_key, RefusedCall::Answer::NotThere},
        {"request_key", SYS_request_key, RefusedCall::Answer::NotThere},
        // Programs loaded into the kernel and its performance counters, and faults served by
        // another thread: attack surface a confined agent has no use for.
        {"bpf", SYS_bpf, RefusedCall::Answer::NotPermitted},
        {"perf_event_open", SYS_perf_event_open, RefusedCall::Answer::NotPermitted},
        {"userfaultfd", SYS_userfaultfd, RefusedCall::Answer::NotPermitted},
        // Files opened by handle, past every folder's permissions.
        {"open_by_handle_at", SYS_open_by_handle_at, RefusedCall::Answer::NotPermitted},
        // The kernel's own log, and what changes the machine itself: none may succeed without
        // privileges the container does not hold, and none is tried by what runs in it.
        {"syslog", SYS_syslog, RefusedCall::Answer::NotPermitted},
        {"kexec_load", SYS_kexec_load, RefusedCall::Answer::NotPermitted},
        {"kexec_file_load", SYS_kexec_file_load, RefusedCall::Answer::NotPermitted},
        {"init_module", SYS_init_module, RefusedCall::Answer::NotPermitted},
        {"finit_module", SYS_finit_module, RefusedCall::Answer::NotPermitted},
        {"delete_module", SYS_delete_module, RefusedCall::Answer::NotPermitted},
        {"reboot", SYS_reboot, RefusedCall::Answer::NotPermitted},
        {"swapon", SYS_swapon, RefusedCall::Answer::NotPermitted},
        {"swapoff", SYS_swapoff, RefusedCall::Answer::NotPermitted},
        {"acct", SYS_acct, RefusedCall::Answer::NotPermitted},
        {"quotactl", SYS_quotactl, RefusedCall::Answer::NotPermitted},
        {"settimeofday", SYS_settimeofday, RefusedCall::Answer::NotPermitted},
        {"clock_settime", SYS_clock_settime, RefusedCall::Answer::NotPermitted},
#ifdef SYS_iopl
        {"iopl", SYS_iopl, RefusedCall::Answer::NotPermitted},
        {"ioperm", SYS_ioperm, RefusedCall::Answer::NotPermitted},
#endif
#ifdef SYS_uselib
        {"uselib", SYS_uselib, RefusedCall::Answer::NotPermitted},
        {"ustat", SYS_ustat, RefusedCall::Answer::NotPermitted},
        {"sysfs", SYS_sysfs, RefusedCall::Answer::NotPermitted},
#endif
        {"lookup_dcookie", SYS_lookup_dcookie, RefusedCall::Answer::NotPermitted},
        // Comparing the kernel objects of other processes, which shows how their files and memory
        // are shared.
        {"kcmp", SYS_kcmp, RefusedCall::Answer::NotPermitted},
        // The kernel's asynchronous interface, a large surface of its own: refused as a kernel
        // without it would, so that programs fall back to plain reads and writes.
        {"io_uring_setup", SYS_io_uring_setup, RefusedCall::Answer::NotThere},
        {"io_uring_enter", SYS_io_uring_enter, RefusedCall::Answer::NotThere},
        {"io_uring_register", SYS_io_uring_register, RefusedCall::Answer::NotThere},
    };
    return kRefused;
}

bool kernel_has_memfd_noexec_seal() {
    const int fd = ::memfd_create("kessa-probe", MFD_CLOEXEC | MFD_NOEXEC_SEAL);
    if (fd < 0) return false;  // EINVAL: a kernel that does not know the flag
    ::close(fd);
    return true;
}

base::Result<std::string, std::string> compile_syscall_filter(const SyscallRules& rules) {
    if (kNativeArch == 0) return base::Err(std::string("cannot filter system calls on this architecture"));

    Program p;
    p.load(offsetof(seccomp_data, arch));
    p.if_equal(kNativeArch, kNative);
    p.ret(SECCOMP_RET_KILL_PROCESS);

    p.place(kNative);
    p.load(offsetof(seccomp_data, nr));
    if (kX32Bit) p.if_at_least(kX32Bit, kForeign);
    p.if_equal(SYS_ioctl, kIoctl);
    for (const auto& call : refused_calls())
        p.if_equal(static_cast<std::uint32_t>(call.number),
                   call.answer == RefusedCall::Answer::NotThere ? kNotThere : kNotPermitted);
    p.if_equal(SYS_socket, kSocket);
    if (rules.confine_exec) {
        p.if_equal(SYS_memfd_create, kMemfd);
        p.if_equal(SYS_execveat, kExecveat);
    }
    p.ret(kAllow);

    // The kernel reads the request as an int: only its low 32 bits count.
    p.place(kIoctl);
    p.load(arg_low(1));
    p.if_equal(TIOCSTI, kRefuseIt);
    p.if_equal(TIOCLINUX, kRefuseIt);
    p.ret(kAllow);

    // Sockets to virtual machines and their host, which no namespace separates; with the network
    // denied, the Internet's.
    p.place(kSocket);
    p.load(arg_low(0));
    p.if_equal(AF_VSOCK, kNoFamily);
    if (rules.deny_network) {
        p.if_equal(AF_INET, kRefuseIt);
        p.if_equal(AF_INET6, kRefuseIt);
    }
    p.ret(kAllow);

    if (rules.confine_exec) {
        // A memfd lives on no path whose execution could be refused: only a sealed one.
        p.place(kMemfd);
        if (rules.memfd_noexec_seal) {
            p.load(arg_low(1));
            p.mask(MFD_NOEXEC_SEAL);
            p.if_equal(MFD_NOEXEC_SEAL, kAllowIt);
        }
        p.ret(kRefuse);

        // Executing a descriptor (fexecve) is the way to run such a file; a path still works.
        p.place(kExecveat);
        p.load(arg_low(4));
        p.mask(AT_EMPTY_PATH);
        p.if_equal(0, kAllowIt);
    }

    p.place(kRefuseIt);
    p.ret(kRefuse);
    p.place(kNotPermitted);
    p.ret(SECCOMP_RET_ERRNO | EPERM);
    p.place(kNotThere);
    p.ret(SECCOMP_RET_ERRNO | ENOSYS);
    p.place(kNoFamily);
    p.ret(SECCOMP_RET_ERRNO | EAFNOSUPPORT);
    p.place(kAllowIt);
    p.ret(kAllow);
    p.place(kForeign);
    p.ret(SECCOMP_RET_KILL_PROCESS);

    const auto code = p.finish();
    if (code.empty()) return base::Err(std::string("the system-call filter does not assemble"));
    return std::string(reinterpret_cast<const char*>(code.data()), code.size() * sizeof(sock_filter));
}

}  // namespace kessa::sandbox
