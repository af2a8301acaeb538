/*
 * Restricts the calling thread with Landlock through raw system calls. Each restriction builds a
 * ruleset naming what it handles, adds any exceptions, then enforces it. The descriptor closes on
 * return, but the restriction stays and passes to children. Rulesets stack, so a further call can
 * only narrow what is allowed.
 */
#include "kessa/sandbox/landlock.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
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
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ull << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ull << 1;              // ABI 6

struct RulesetAttr {
    std::uint64_t handled_access_fs;
    std::uint64_t handled_access_net;  // ABI 4
    std::uint64_t scoped;              // ABI 6
};

struct PathBeneathAttr {
    std::uint64_t allowed_access;
    std::int32_t parent_fd;
} __attribute__((packed));

std::string os_error(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

base::Result<Fd, std::string> ruleset(const RulesetAttr& attr, std::size_t size) {
    Fd fd(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0)));
    if (fd.get() < 0) return base::Err(os_error("cannot create the Landlock ruleset"));
    return fd;
}

// The kernel refuses this unless the thread has no_new_privs set or holds CAP_SYS_ADMIN in its
// user namespace.
base::Result<void, std::string> enforce(const Fd& rules) {
    if (::syscall(SYS_landlock_restrict_self, rules.get(), 0) != 0) return base::Err(os_error("cannot enforce the Landlock ruleset"));
    return base::Ok{};
}

}  // namespace

int landlock_abi() {
    long v = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, kCreateRulesetVersion);
    // A kernel without Landlock, or with it disabled, reports an error, which becomes ABI 0.
    return v < 0 ? 0 : static_cast<int>(v);
}

base::Result<void, std::string> apply_landlock_scopes(int abi) {
    // Success here means nothing was scoped: an older kernel does not know the field.
    if (abi < kLandlockScopes) return base::Ok{};
    auto rules = ruleset(RulesetAttr{0, 0, kScopeAbstractUnixSocket | kScopeSignal}, sizeof(RulesetAttr));
    if (!rules) return base::Err(rules.error());
    return enforce(*rules);
}

base::Result<void, std::string> restrict_execution(const std::vector<std::filesystem::path>& allowed) {
    // Eight bytes cover handled_access_fs alone, the one field ABI 1 knows. Execution is now
    // denied except beneath the paths added below, so an empty list denies it everywhere.
    auto rules = ruleset(RulesetAttr{kFsExecute, 0, 0}, sizeof(std::uint64_t));
    if (!rules) return base::Err(rules.error());
    for (const auto& path : allowed) {
        Fd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
        // A path that cannot be opened gets no rule, so it gains no right to execute.
        if (fd.get() < 0) continue;
        PathBeneathAttr rule{kFsExecute, fd.get()};
        if (::syscall(SYS_landlock_add_rule, rules->get(), kRulePathBeneath, &rule, 0) != 0)
            return base::Err(os_error(fmt::format("cannot add the Landlock rule for {}", path.string())));
    }
    return enforce(*rules);
}

}  // namespace kessa::sandbox
