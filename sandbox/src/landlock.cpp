#include "kessa/sandbox/landlock.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kessa/base/fd.hpp"

namespace kessa::sandbox {

namespace {

using base::Fd;

// The kernel interface, spelled out here: Debian 12's headers stop at ABI 2.
constexpr std::uint32_t kCreateRulesetVersion = 1u << 0;
constexpr int kRulePathBeneath = 1;

constexpr std::uint64_t kFsExecute = 1ull << 0;
constexpr std::uint64_t kFsWriteFile = 1ull << 1;
constexpr std::uint64_t kFsReadFile = 1ull << 2;
constexpr std::uint64_t kFsReadDir = 1ull << 3;
constexpr std::uint64_t kFsRemoveDir = 1ull << 4;
constexpr std::uint64_t kFsRemoveFile = 1ull << 5;
constexpr std::uint64_t kFsMakeChar = 1ull << 6;
constexpr std::uint64_t kFsMakeDir = 1ull << 7;
constexpr std::uint64_t kFsMakeReg = 1ull << 8;
constexpr std::uint64_t kFsMakeSock = 1ull << 9;
constexpr std::uint64_t kFsMakeFifo = 1ull << 10;
constexpr std::uint64_t kFsMakeBlock = 1ull << 11;
constexpr std::uint64_t kFsMakeSym = 1ull << 12;
constexpr std::uint64_t kFsRefer = 1ull << 13;     // ABI 2
constexpr std::uint64_t kFsTruncate = 1ull << 14;  // ABI 3
constexpr std::uint64_t kFsIoctlDev = 1ull << 15;  // ABI 5
constexpr std::uint64_t kNetBindTcp = 1ull << 0;   // ABI 4
constexpr std::uint64_t kNetConnectTcp = 1ull << 1;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ull << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ull << 1;              // ABI 6

// The rights that make sense on a file that is not a folder.
constexpr std::uint64_t kFileRights = kFsExecute | kFsWriteFile | kFsReadFile | kFsTruncate | kFsIoctlDev;

struct RulesetAttr {
    std::uint64_t handled_access_fs;
    std::uint64_t handled_access_net;  // ABI 4
    std::uint64_t scoped;              // ABI 6
};

struct PathBeneathAttr {
    std::uint64_t allowed_access;
    std::int32_t parent_fd;
} __attribute__((packed));

std::uint64_t fs_rights_known(int abi) {
    std::uint64_t all = (kFsMakeSym << 1) - 1;  // ABI 1
    if (abi >= 2) all |= kFsRefer;
    if (abi >= 3) all |= kFsTruncate;
    if (abi >= 5) all |= kFsIoctlDev;
    return all;
}

std::uint64_t fs_rights(unsigned access) {
    std::uint64_t out = 0;
    if (access & kReadFiles) out |= kFsReadFile;
    if (access & kListDirs) out |= kFsReadDir;
    if (access & kWriteFiles) out |= kFsWriteFile | kFsTruncate | kFsIoctlDev;
    if (access & kChangeEntries)
        out |= kFsRemoveFile | kFsMakeChar | kFsMakeDir | kFsMakeReg | kFsMakeSock | kFsMakeFifo | kFsMakeBlock |
               kFsMakeSym | kFsRefer;
    if (access & kRemoveDirs) out |= kFsRemoveDir;
    if (access & kExecute) out |= kFsExecute;
    return out;
}

std::string os_error(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

}  // namespace

int landlock_abi() {
    long v = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
    return v < 0 ? 0 : static_cast<int>(v);
}

base::Result<void, std::string> apply_landlock(const AccessPlan& plan, int abi) {
    RulesetAttr attr{fs_rights(plan.restricted) & fs_rights_known(abi), 0, 0};
    if (plan.deny_network && abi >= 4) attr.handled_access_net = kNetBindTcp | kNetConnectTcp;
    // Whatever the network: the X server and D-Bus listen on abstract sockets too, and a signal
    // could stop or end the application and every shell with it.
    if (abi >= 6) attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;

    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return base::Err(os_error("cannot set no-new-privileges"));
    if (!attr.handled_access_fs && !attr.handled_access_net && !attr.scoped) return base::Ok{};  // nothing denied

    const std::size_t size = abi >= 6 ? sizeof(RulesetAttr) : abi >= 4 ? 2 * sizeof(std::uint64_t) : sizeof(std::uint64_t);
    Fd ruleset(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0)));
    if (ruleset.get() < 0) return base::Err(os_error("cannot create the Landlock ruleset"));

    for (const auto& [path, access] : plan.grants) {
        Fd fd(::open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW));
        if (fd.get() < 0) continue;  // gone since planning: no grant is the safe side
        struct stat st{};
        if (::fstat(fd.get(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        std::uint64_t rights = fs_rights(access) & attr.handled_access_fs;
        if (!S_ISDIR(st.st_mode)) rights &= kFileRights;
        if (!rights) continue;
        PathBeneathAttr rule{rights, fd.get()};
        if (::syscall(SYS_landlock_add_rule, ruleset.get(), kRulePathBeneath, &rule, 0) != 0)
            return base::Err(os_error(fmt::format("cannot add the Landlock rule for {}", path.string())));
    }

    if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0) != 0)
        return base::Err(os_error("cannot enforce the Landlock ruleset"));
    return base::Ok{};
}

}  // namespace kessa::sandbox
