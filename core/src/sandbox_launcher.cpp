#include "kessa/core/sandbox_launcher.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "kessa/base/paths.hpp"

namespace kessa::core {
namespace fs = std::filesystem;

namespace {

// A directory or a file without execute permission cannot be the launcher, whatever its name.
bool is_executable_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

LauncherSearch LauncherSearch::current() {
    LauncherSearch s;
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) s.executable = exe;
    return s;
}

std::optional<fs::path> find_sandbox_launcher(const LauncherSearch& where) {
    if (where.executable && where.executable->has_parent_path()) {
        const fs::path dir = where.executable->parent_path();
        if (auto beside = dir / sandbox_env::kLauncherName; is_executable_file(beside)) return beside;
        if (auto packaged = dir / "../libexec/kessa" / sandbox_env::kLauncherName; is_executable_file(packaged)) {
            std::error_code ec;
            auto canonical = fs::canonical(packaged, ec);
            if (ec) return std::nullopt;
            return canonical;
        }
    }
    if (is_executable_file(where.system_launcher)) return where.system_launcher;
    return std::nullopt;
}

std::vector<fs::path> protected_paths() {
    const fs::path config = base::paths::app_support_dir();
    return {config / "kessa",        base::paths::data_dir() / "kessa", base::paths::state_dir() / "kessa",
            config / "autostart",    config / "systemd",                config / "environment.d",
            config / "git"};
}

std::vector<fs::path> startup_paths() {
    // Files and folders in the home folder that shells, editors and tools read at start or trust.
    static constexpr const char* kInHome[] = {
        ".config",      ".bashrc",     ".bash_profile", ".bash_login", ".bash_logout",     ".profile",  ".zshrc",
        ".zshenv",      ".zprofile",   ".zlogin",       ".zlogout",    ".pam_environment", ".xprofile", ".xsessionrc",
        ".xinitrc",     ".inputrc",    ".gitconfig",    ".curlrc",     ".wgetrc",          ".tmux.conf", ".vimrc",
        ".exrc",        ".nanorc"};
    const fs::path home = base::paths::home_or_fallback();
    std::vector<fs::path> paths;
    if (const fs::path config = base::paths::app_support_dir(); config != home / ".config") paths.push_back(config);
    for (const char* name : kInHome) paths.push_back(home / name);
    return paths;
}

std::vector<fs::path> agent_config_paths() { return {base::paths::app_support_dir() / "claude"}; }

std::optional<SandboxUnavailable> oversized_profile(std::string_view profile) {
    if (profile.size() <= kMaxProfileBytes) return std::nullopt;
    return SandboxUnavailable{fmt::format(
        "sandbox profile too large: {} bytes, at most {} can be passed to kessa-sandbox-exec \u2014 sandbox cannot be "
        "applied; list fewer paths",
        profile.size(), kMaxProfileBytes)};
}

}  // namespace kessa::core
