/*
 * Builds the path of a file in the "kessa" application support folder, creating the folders but
 * not the file.
 */
#include "kessa/app/controller/app_files.hpp"

#include "kessa/base/file.hpp"
#include "kessa/base/paths.hpp"

namespace kessa::app::controller {

std::filesystem::path appFile(std::string_view name) {
    const std::filesystem::path folder = base::paths::app_support_dir() / "kessa";
    base::create_private_folders(folder);
    return folder / name;
}

}  // namespace kessa::app::controller
