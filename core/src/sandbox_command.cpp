/*
 * Turns a sandbox policy into the command that starts a confined login shell: the profile is
 * generated and measured, the launcher is located, and the settings are packed into environment
 * entries. A disabled policy yields an empty success, while an oversized profile or a missing
 * launcher yields an error, so callers can tell "not wanted" from "not possible".
 */
#include "kessa/core/sandbox_command.hpp"

#include <fmt/format.h>

#include "kessa/base/log.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/base/utf8.hpp"
#include "kessa/core/sandbox_env.hpp"
#include "kessa/core/seatbelt_profile.hpp"

namespace kessa::core {
namespace fs = std::filesystem;

namespace {

auto logger() { return base::log::get("kessa_platform::sandbox"); }

std::string entry(std::string_view name, std::string_view value) {
    std::string out(name);
    out += '=';
    out += value;
    return out;
}

}  // namespace

base::Result<std::optional<SandboxLaunchCommand>, SandboxUnavailable> generate_sandbox_command(
    const SandboxPolicy& policy, std::string_view shell, const LauncherSearch& where) {
    if (!policy.enabled) return std::optional<SandboxLaunchCommand>();
    std::string profile = generate_seatbelt_profile(policy);
    if (auto too_large = oversized_profile(profile)) {
        // Logged before the move below, which may leave the reason empty.
        logger()->error(too_large->reason);
        return base::Err(std::move(*too_large));
    }

    auto launcher = find_sandbox_launcher(where);
    if (!launcher) {
        // Linux has no system Seatbelt tool to fall back to, and an unconfined shell is never
        // an acceptable stand-in for a confined one.
        logger()->error(SandboxUnavailable::kMessage);
        return base::Err(SandboxUnavailable{});
    }

    SandboxLaunchCommand cmd;
    cmd.executable = base::to_utf8_lossy(launcher->native());
    // The launcher is the executable; the shell is only its first argument.
    cmd.args = {std::string(shell), "-l"};
    for (const auto& [name, value] : policy.env_vars()) cmd.extra_env.push_back(entry(name, value));
    if (policy.enforcement == EnforcementLevel::Permissive) cmd.extra_env.push_back(entry(sandbox_env::kPermissive, "1"));
    cmd.extra_env.push_back(entry(sandbox_env::kProfile, profile));
    // Pointers avoid copying the optionals. An unset limit adds no entry, whereas a limit of 0 is
    // passed on as "0", so the two stay distinct.
    const std::pair<std::string_view, const std::optional<std::uint64_t>*> limits[] = {
        {sandbox_env::kMaxFiles, &policy.max_open_files},
        {sandbox_env::kMaxFsize, &policy.max_write_bytes},
        {sandbox_env::kMaxCpu, &policy.cpu_time_limit},
    };
    for (const auto& [name, limit] : limits)
        if (*limit) cmd.extra_env.push_back(entry(name, std::to_string(**limit)));
    return std::optional<SandboxLaunchCommand>(std::move(cmd));
}

}  // namespace kessa::core
