/*
 * Names the program's folders and its socket path, and creates the folders on request.
 * Configuration and data share one folder, with sessions and plans below it.
 */
#include "kessa/core/dirs.hpp"

#include "kessa/base/paths.hpp"

namespace kessa::core {
namespace fs = std::filesystem;
using base::paths::app_support_dir;

fs::path LinuxDirs::config_dir() { return app_support_dir() / "kessa"; }
fs::path LinuxDirs::data_dir() { return app_support_dir() / "kessa"; }
fs::path LinuxDirs::cache_dir() { return base::paths::caches_dir() / "kessa"; }
fs::path LinuxDirs::socket_path() { return base::paths::default_socket_path(); }
fs::path LinuxDirs::sessions_dir() { return data_dir() / "sessions"; }
fs::path LinuxDirs::plans_dir() { return data_dir() / "plans"; }

// Stops at the first folder that cannot be created, leaving earlier ones in place. The data folder
// comes before its subfolders, so it is created in its own turn and gets the owner-only mode as
// well.
base::Result<void, std::error_code> LinuxDirs::ensure_dirs() {
    for (const fs::path& dir :
         {config_dir(), data_dir(), cache_dir(), socket_path().parent_path(), sessions_dir(), plans_dir()}) {
        std::error_code ec;
        bool created = fs::create_directories(dir, ec);
        if (ec) return base::Err(ec);
        // New folders hold sessions, the socket and audit data: owner only. Folders that already
        // existed keep their mode.
        if (created) fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    return base::Ok{};
}

}  // namespace kessa::core
