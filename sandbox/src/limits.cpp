#include "kessa/sandbox/limits.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kessa/core/sandbox_env.hpp"

namespace kessa::sandbox {
namespace env = core::sandbox_env;

namespace {

base::Result<std::optional<std::uint64_t>, std::string> count_from_env(std::string_view name) {
    const char* text = std::getenv(std::string(name).c_str());
    if (!text) return std::optional<std::uint64_t>();
    std::string_view s(text);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return base::Err(fmt::format("{} is not a count: \"{}\"", name, s));
    return std::optional<std::uint64_t>(value);
}

base::Result<void, std::string> lower(int resource, std::string_view name, std::uint64_t value) {
    rlimit current{};
    if (::getrlimit(resource, &current) != 0) return base::Err(fmt::format("cannot read the {} limit: {}", name, std::strerror(errno)));
    rlim_t v = value < current.rlim_max ? static_cast<rlim_t>(value) : current.rlim_max;
    rlimit wanted{v, v};
    if (::setrlimit(resource, &wanted) != 0) return base::Err(fmt::format("cannot set the {} limit: {}", name, std::strerror(errno)));
    return base::Ok{};
}

// Without CAP_SYS_RESOURCE a process cannot raise a hard limit, root included.
base::Result<void, std::string> give_up_raising_limits() {
    // Fails without CAP_SETPCAP; the capability is then also gone from the sets cleared below,
    // and no-new-privileges keeps exec from granting it back.
    ::prctl(PR_CAPBSET_DROP, CAP_SYS_RESOURCE, 0, 0, 0);
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0) return base::Err(fmt::format("cannot read capabilities: {}", std::strerror(errno)));
    const unsigned word = CAP_SYS_RESOURCE / 32, bit = 1u << (CAP_SYS_RESOURCE % 32);
    data[word].effective &= ~bit;
    data[word].permitted &= ~bit;
    data[word].inheritable &= ~bit;
    if (::syscall(SYS_capset, &header, data) != 0) return base::Err(fmt::format("cannot drop CAP_SYS_RESOURCE: {}", std::strerror(errno)));
    return base::Ok{};
}

}  // namespace

base::Result<Limits, std::string> limits_from_env() {
    Limits out;
    const std::pair<std::string_view, std::optional<std::uint64_t>*> fields[] = {
        {env::kMaxFiles, &out.max_files}, {env::kMaxFsize, &out.max_fsize}, {env::kMaxCpu, &out.max_cpu}};
    for (auto [name, field] : fields) {
        auto v = count_from_env(name);
        if (!v) return base::Err(v.error());
        *field = *v;
    }
    return out;
}

base::Result<void, std::string> apply_limits(const Limits& limits) {
    const std::tuple<int, std::string_view, const std::optional<std::uint64_t>*> fields[] = {
        {RLIMIT_NOFILE, "open files", &limits.max_files},
        {RLIMIT_FSIZE, "file size", &limits.max_fsize},
        {RLIMIT_CPU, "CPU time", &limits.max_cpu}};
    bool any = false;
    for (auto [resource, name, value] : fields) {
        if (!*value) continue;
        any = true;
        if (auto r = lower(resource, name, **value); !r) return r;
    }
    return any ? give_up_raising_limits() : base::Ok{};
}

}  // namespace kessa::sandbox
