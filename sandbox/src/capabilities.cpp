#include "kessa/sandbox/capabilities.hpp"

#include <cerrno>
#include <cstring>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kessa::sandbox {

namespace {

struct Capability {
    int number;
    const char* name;
};

// Each reaches outside the sandbox: past Landlock's ptrace scoping into other processes' memory
// and environment (SYS_PTRACE), past file modes to any folder's names (DAC_READ_SEARCH), into the
// kernel, its devices and its logs, or to the limits the launcher set.
constexpr Capability kDropped[] = {
    {CAP_SYS_ADMIN, "CAP_SYS_ADMIN"},
    {CAP_SYS_PTRACE, "CAP_SYS_PTRACE"},
    {CAP_SYS_MODULE, "CAP_SYS_MODULE"},
    {CAP_SYS_RAWIO, "CAP_SYS_RAWIO"},
    {CAP_SYS_BOOT, "CAP_SYS_BOOT"},
    {CAP_NET_ADMIN, "CAP_NET_ADMIN"},
    {CAP_BPF, "CAP_BPF"},
    {CAP_PERFMON, "CAP_PERFMON"},
    {CAP_DAC_READ_SEARCH, "CAP_DAC_READ_SEARCH"},
    {CAP_SYS_RESOURCE, "CAP_SYS_RESOURCE"},
};

std::string os_error(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

}  // namespace

base::Result<void, std::string> drop_outside_capabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return base::Err(os_error("cannot read capabilities"));
    const bool may_change_bounding = data[CAP_SETPCAP / 32].effective & (1u << (CAP_SETPCAP % 32));

    for (const auto& cap : kDropped) {
        // EINVAL: a capability this kernel does not know, so nobody holds it.
        if (::prctl(PR_CAPBSET_DROP, cap.number, 0, 0, 0) != 0 && errno != EINVAL && may_change_bounding)
            return base::Err(os_error(fmt::format("cannot drop {} from the bounding set", cap.name)));
        if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_LOWER, cap.number, 0, 0) != 0 && errno != EINVAL)
            return base::Err(os_error(fmt::format("cannot drop {} from the ambient set", cap.name)));
        const unsigned word = cap.number / 32, bit = 1u << (cap.number % 32);
        data[word].effective &= ~bit;
        data[word].permitted &= ~bit;
        data[word].inheritable &= ~bit;
    }
    if (::syscall(SYS_capset, &header, data) != 0) return base::Err(os_error("cannot drop capabilities"));
    return base::Ok{};
}

}  // namespace kessa::sandbox
