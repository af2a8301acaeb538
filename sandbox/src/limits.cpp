/*
 * Reads optional limits on open files, file size and CPU time from the environment and sets them
 * on the calling process. limits_from_env stops at the first variable that is not a plain count,
 * so a bad setting is reported rather than dropped. In apply_limits an empty field leaves that
 * limit untouched, and a failing call returns at once with the earlier limits already set.
 */
#include "kessa/sandbox/limits.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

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
    // from_chars skips no spaces and takes no sign, and the check of end below wants the whole
    // text used: "1024" passes, while "", "-1", "10k" and a number past 64 bits are refused.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return base::Err(fmt::format("{} is not a count: \"{}\"", name, s));
    return std::optional<std::uint64_t>(value);
}

base::Result<void, std::string> lower(int resource, std::string_view name, std::uint64_t value) {
    rlimit current{};
    if (::getrlimit(resource, &current) != 0) return base::Err(fmt::format("cannot read the {} limit: {}", name, std::strerror(errno)));
    // Capped at the hard limit, which an unprivileged process cannot raise: 4096 asked under a
    // hard limit of 1024 gives 1024, not an error.
    rlim_t v = value < current.rlim_max ? static_cast<rlim_t>(value) : current.rlim_max;
    // Soft and hard are set alike, so an unprivileged command cannot raise the soft limit again.
    rlimit wanted{v, v};
    if (::setrlimit(resource, &wanted) != 0) return base::Err(fmt::format("cannot set the {} limit: {}", name, std::strerror(errno)));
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
    if (out.max_files && *out.max_files < kLauncherFiles)
        return base::Err(fmt::format("{}={} is too small: the launcher itself needs {} open files", env::kMaxFiles,
                                     *out.max_files, kLauncherFiles));
    return out;
}

base::Result<void, std::string> apply_limits(const Limits& limits) {
    const std::tuple<int, std::string_view, const std::optional<std::uint64_t>*> fields[] = {
        {RLIMIT_NOFILE, "open files", &limits.max_files},
        {RLIMIT_FSIZE, "file size", &limits.max_fsize},
        {RLIMIT_CPU, "CPU time", &limits.max_cpu}};
    for (auto [resource, name, value] : fields)
        if (*value)
            if (auto r = lower(resource, name, **value); !r) return r;
    return base::Ok{};
}

}  // namespace kessa::sandbox
