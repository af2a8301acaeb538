#include "kessa/core/sandbox_launcher.hpp"

#include <algorithm>
#include <cstdlib>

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
    const fs::path config = base::paths::app_support_dir(), home = base::paths::home_or_fallback();
    std::vector<fs::path> paths{config / "kessa", base::paths::data_dir() / "kessa", base::paths::state_dir() / "kessa",
                                home / ".Xauthority", home / ".ICEauthority"};
    if (const char* cookie = std::getenv("XAUTHORITY"); cookie && *cookie == '/' && home / ".Xauthority" != cookie)
        paths.emplace_back(cookie);
    return paths;
}

std::vector<fs::path> write_protected_paths() {
    // In the home folder: what shells, editors and tools read at start or trust, the folders on
    // the search path or that the desktop starts programs from, and the keys.
    static constexpr const char* kInHome[] = {
        ".bashrc",     ".bash_profile", ".bash_login",  ".bash_logout", ".bash_aliases", ".profile",
        ".zshrc",      ".zshenv",       ".zprofile",    ".zlogin",      ".zlogout",      ".kshrc",
        ".mkshrc",     ".cshrc",        ".tcshrc",      ".login",       ".logout",       ".pam_environment",
        ".xprofile",   ".xsession",     ".xsessionrc",  ".xinitrc",     ".inputrc",      ".gitconfig",
        ".curlrc",     ".wgetrc",       ".tmux.conf",   ".vimrc",       ".vim",          ".exrc",
        ".nanorc",     ".emacs",        ".emacs.d",     "bin",          ".local/bin",    ".local/lib",
        ".local/share/applications",    ".local/share/systemd",         ".local/share/dbus-1",
        ".ssh",        ".gnupg",
        // The coding agent's settings that name commands (hooks, status line, MCP servers of
        // plugins) and its commands, agents and plugins: the next agent would run them.
        ".claude/settings.json", ".claude/settings.local.json", ".claude/commands", ".claude/agents",
        ".claude/hooks", ".claude/plugins"};
    // In the configuration folder: login hooks, the user's services and session environment,
    // git's, fish's, editors' and tmux's settings, curl's, the file openers, the user folders
    // (which scripts source), the toolkit's style sheets (which every GTK program loads, this
    // application's window and its sandbox marks included), and the window managers' and terminal
    // emulators' settings, which name the programs they start.
    static constexpr const char* kInConfig[] = {
        "autostart", "systemd",   "environment.d", "git",      "fish",    "nvim",    "vim",     "tmux",
        "nano",      ".curlrc",   "wget",          "mimeapps.list",       "user-dirs.dirs",     "gtk-3.0",
        "gtk-4.0",   "i3",        "sway",          "hypr",     "awesome", "openbox", "bspwm",   "sxhkd",
        "qtile",     "niri",      "river",         "labwc",    "kitty",   "alacritty", "foot",  "wezterm",
        "ghostty",   "Code/User", "zed"};
    const fs::path home = base::paths::home_or_fallback(), config = base::paths::app_support_dir();
    std::vector<fs::path> paths;
    for (const char* name : kInHome) paths.push_back(home / name);
    for (const char* name : kInConfig) paths.push_back(config / name);
    return paths;
}

std::vector<fs::path> program_tree(const LauncherSearch& where) {
    std::vector<fs::path> paths;
    auto add = [&](const fs::path& p) {
        const fs::path normal = p.lexically_normal();
        if (std::find(paths.begin(), paths.end(), normal) == paths.end()) paths.push_back(normal);
    };
    if (where.executable && where.executable->has_parent_path()) {
        const fs::path bin = where.executable->parent_path();
        add(bin);
        add(bin / "../lib");
        add(bin / "../libexec");
    }
    if (auto launcher = find_sandbox_launcher(where)) add(launcher->parent_path());
    return paths;
}

std::optional<SandboxUnavailable> oversized_profile(std::string_view profile) {
    if (profile.size() <= kMaxProfileBytes) return std::nullopt;
    return SandboxUnavailable{fmt::format(
        "sandbox profile too large: {} bytes, at most {} can be passed to kessa-sandbox-exec \u2014 sandbox cannot be "
        "applied; list fewer paths",
        profile.size(), kMaxProfileBytes)};
}

}  // namespace kessa::core
