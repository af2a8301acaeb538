#pragma once
// The core's per-user folders. Data and configuration share one folder, "kessa" under the
// per-user application-data folder; the cache folder is "kessa" under the per-user caches.
#include <concepts>
#include <filesystem>
#include <system_error>

#include "kessa/base/result.hpp"

namespace kessa::core {

// The folder operations every platform offers; called on the type, no instance needed.
template <class T>
concept PlatformDirs = requires {
    { T::config_dir() } -> std::same_as<std::filesystem::path>;
    { T::data_dir() } -> std::same_as<std::filesystem::path>;
    { T::cache_dir() } -> std::same_as<std::filesystem::path>;
    { T::socket_path() } -> std::same_as<std::filesystem::path>;
    { T::sessions_dir() } -> std::same_as<std::filesystem::path>;
};

// XDG folders: "$XDG_CONFIG_HOME/kessa" (else "~/.config/kessa") and "$XDG_CACHE_HOME/kessa".
struct LinuxDirs {
    static std::filesystem::path config_dir();
    static std::filesystem::path data_dir();
    static std::filesystem::path cache_dir();
    static std::filesystem::path socket_path();  // data folder / "run" / "kessa.sock"
    static std::filesystem::path sessions_dir();
    static std::filesystem::path plans_dir();

    // Creates, in order, the configuration, data and cache folders, then "run", "sessions" and
    // "plans" in the data folder (0700, parents included). Stops at the first failure.
    static base::Result<void, std::error_code> ensure_dirs();
};
static_assert(PlatformDirs<LinuxDirs>);

using Dirs = LinuxDirs;

}  // namespace kessa::core
