#pragma once
// The client's receiver for the logging facade: records at or above the level that SPDLOG_LEVEL
// names ("warn", "kessa_core=debug,info") go to standard output; errors only by default.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/common.h>

namespace kessa::cli {

struct LevelFilter {
    spdlog::level::level_enum fallback = spdlog::level::err;
    // Module prefixes with their level; the longest matching prefix wins.
    std::vector<std::pair<std::string, spdlog::level::level_enum>> modules;

    spdlog::level::level_enum level_for(std::string_view module) const;
    spdlog::level::level_enum lowest() const;
};

// Reads comma-separated entries, each a level or "module=level"; every invalid entry is skipped
// and described in `problems`.
LevelFilter parse_level_filter(std::string_view spec, std::vector<std::string>& problems);

// Installs the writer with the level from SPDLOG_LEVEL; invalid entries are reported on
// standard error.
void install_log_writer();

}  // namespace kessa::cli
