#pragma once
// Per-user folders, shared by the core, the client and the application so that all of them
// agree on where the control socket and the data live.
#include <filesystem>
#include <optional>
#include <string>

namespace kessa::base::paths {

// "HOME" when set and not empty, else the user database entry; none when neither gives one.
std::optional<std::filesystem::path> home_dir();

// The path as a user reads it: the home folder itself as "~", anything below it as "~/...".
// Only a whole leading folder counts: a home of "/home/al" leaves "/home/alice" as it is.
std::string tilde_path(const std::filesystem::path& path);

// The home folder, or "/tmp/kessa-{uid}" (created 0700 for this user) when there is none.
std::filesystem::path home_or_fallback();

// Where applications keep their data and settings: "$XDG_CONFIG_HOME" when it is an absolute
// path, else "~/.config".
std::filesystem::path app_support_dir();

// Where applications keep caches: "$XDG_CACHE_HOME" when absolute, else "~/.cache".
std::filesystem::path caches_dir();

// Where applications keep data and state: "$XDG_DATA_HOME" ("~/.local/share") and
// "$XDG_STATE_HOME" ("~/.local/state"), each taken only when absolute.
std::filesystem::path data_dir();
std::filesystem::path state_dir();

// "$TMPDIR" when set and not empty, else "/tmp".
std::filesystem::path temp_dir();

// The control socket every Kessa program uses by default: "kessa/run/kessa.sock" under app_support_dir().
std::filesystem::path default_socket_path();

}  // namespace kessa::base::paths
