#include "kessa/core/sandbox_launcher.hpp"

#include <unistd.h>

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

}  // namespace kessa::core
