#pragma once
// The git state the sidebar shows for a panel's folder: its branch and whether it has changes.
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "kessa/app/controller/git_runner.hpp"

namespace kessa::app::controller {

struct GitInfo {
    std::optional<std::string> branch;  // "HEAD" for a detached head; none outside a work tree
    bool dirty = false;                 // untracked, changed or staged files

    friend bool operator==(const GitInfo&, const GitInfo&) = default;
};

// The branch from "rev-parse --abbrev-ref HEAD"; dirty when "status --porcelain" prints
// anything, asked only when a branch was found. A folder outside any work tree, a missing one or
// a text that is not a path gets (none, false).
GitInfo gitInfoFor(const GitRunner& git, const std::string& folder);

// gitInfoFor for each folder, one after another; every folder gets an entry. When `keepGoing`
// is given and answers false before a folder, the work stops there and the rest is left out,
// since nobody wants the answer any more.
std::map<std::string, GitInfo> gitInfoForAll(const GitRunner& git, const std::set<std::string>& folders,
                                             const std::function<bool()>& keepGoing = {});

}  // namespace kessa::app::controller
