#include "kessa/app/controller/app_files.hpp"

#include <sys/stat.h>

#include "kessa/base/paths.hpp"

namespace kessa::app::controller {

namespace fs = std::filesystem;

std::filesystem::path appFile(std::string_view name) {
    const fs::path folder = base::paths::app_support_dir() / "kessa";
    // Folder by folder from the root, so that every one made here is private from its first
    // moment, not only the last.
    fs::path partial;
    for (const fs::path& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) == 0) ::chmod(partial.c_str(), 0700);  // whatever the umask
    }
    return folder / name;
}

}  // namespace kessa::app::controller
