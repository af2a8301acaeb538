#pragma once
// The application's own files in the folder "kessa" under the per-user application folder.
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace kessa::app::controller {

// "kessa/{name}" under base::paths::app_support_dir(). Each call creates the folder "kessa" and
// any missing parent with mode 0700 (folders that exist keep theirs); a failure to create them is
// left to surface as the file's own read or write error.
std::filesystem::path appFile(std::string_view name);

// The most a reader takes in of a file our writers made but that anyone may have replaced.
inline constexpr std::size_t kMaxAppFileBytes = std::size_t{1} << 30;

}  // namespace kessa::app::controller
