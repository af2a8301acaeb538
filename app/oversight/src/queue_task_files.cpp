#include "kessa/app/oversight/queue_task_files.hpp"

#include <cerrno>

#include <sys/stat.h>

#include "kessa/base/file.hpp"

namespace kessa::app::oversight {

namespace fs = std::filesystem;

fs::path queueTaskFolder(const fs::path& home, const std::string& entryId) {
    return home / "kessa-tasks" / entryId;
}

fs::path queuePlanFolder(const fs::path& home, const std::string& entryId) {
    return home / "kessa" / "plans" / entryId;
}

bool createPrivateFolders(const fs::path& folder) {
    fs::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    std::error_code ec;
    return fs::is_directory(folder, ec);
}

std::optional<std::string> readTaskLog(const fs::path& logPath) {
    auto bytes = base::read_regular_file(logPath, kTaskStreamCap);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace kessa::app::oversight
