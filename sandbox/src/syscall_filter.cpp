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
        for (auto [at, label] : fixups_) code_[at].jt = static_cast<std::uint8_t>(labels_[label] - at - 1);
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

enum Label { kForeign, kNative, kIoctl, kSocket, kMemfd, kExecveat, kRefuseIt, kAllowIt };

}  // namespace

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
    if (rules.deny_network) p.if_equal(SYS_socket, kSocket);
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

    if (rules.deny_network) {
        p.place(kSocket);
        p.load(arg_low(0));
        p.if_equal(AF_INET, kRefuseIt);
        p.if_equal(AF_INET6, kRefuseIt);
        p.ret(kAllow);
    }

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
    p.place(kAllowIt);
    p.ret(kAllow);
    p.place(kForeign);
    p.ret(SECCOMP_RET_KILL_PROCESS);

    const auto code = p.finish();
    return std::string(reinterpret_cast<const char*>(code.data()), code.size() * sizeof(sock_filter));
}

}  // namespace kessa::sandbox
