#pragma once
// CostScanner: token use and cost of one working directory, added up from the coding agent's
// per-session journals in "~/.claude/projects/<folder of the directory>/*.jsonl".
//
// Each journal is read once and then only as it grows: the process-wide file cache keeps, per
// path, the file's identity, the offset after its last complete line, compact entries of the
// lines before it and what they added up to, so a refresh costs what changed, not what the
// journals hold. Whatever the journals went through, a result equals a full reading of them, to
// the last bit of every cost.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kessa/app/controller/project_costs.hpp"
#include "kessa/app/controller/records.hpp"
#include "kessa/base/time.hpp"

namespace kessa::app::oversight {

using controller::ProjectCostDTO;
using controller::zeroProjectCost;

// Adds the costs and counts of `more` (sessionCount included) into `into`; counts stop at the
// largest value instead of wrapping.
void addProjectCost(ProjectCostDTO& into, const ProjectCostDTO& more);

class CostScanner {
public:
    CostScanner() = delete;

    // The totals of the journal folder of `cwd`, with plan "Pro" and display "dollar". Entries earlier than `since` count in the
    // all-time figures only; an entry without a time of its own is dated by its file's
    // modification time. Any thread; never fails: what cannot be read adds nothing.
    static ProjectCostDTO projectCost(std::string_view cwd, std::optional<base::Timestamp> since);

    // The journal folders of `cwd` under the names of core::project_folder_names, those at which
    // something exists; the folder of "/home/ana/my-app" and of "/home/ana/my/app" is the same one.
    static std::vector<std::filesystem::path> projectDirs(std::string_view cwd);

    // What the file cache holds, for memory figures.
    struct CacheStats {
        std::size_t files = 0;
        std::size_t entries = 0;
        std::size_t bytes = 0;  // entry storage as allocated, capacity included
    };
    static CacheStats cacheStats();
};

}  // namespace kessa::app::oversight
