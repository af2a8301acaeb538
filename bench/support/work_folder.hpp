#pragma once
// The folder a benchmark writes its files to: the one given on the command line, kept afterwards,
// or a new one in the temporary folder, removed afterwards.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "kessa/base/paths.hpp"

namespace bench_support {

class WorkFolder {
public:
    // `prefix` names a new folder ("kessa-usage-bench"); ok() is false when none could be made.
    WorkFolder(const std::optional<std::filesystem::path>& given, const std::string& prefix) : keep_(given.has_value()) {
        if (given) {
            path_ = *given;
            return;
        }
        std::string pattern = (kessa::base::paths::temp_dir() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~WorkFolder() {
        std::error_code ec;
        if (!keep_ && !path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool keep_;
};

}  // namespace bench_support
