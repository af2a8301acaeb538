#pragma once
// Carries out a plan's preparations on the real disk, before confining. The folders they touch may
// hold whatever a confined process wrote there earlier, so no step follows a link: every folder on
// the way is opened without following one (a link there fails the step), and nothing is made
// through a link.
#include <filesystem>
#include <string>
#include <vector>

#include "kessa/base/fd.hpp"
#include "kessa/base/result.hpp"
#include "kessa/sandbox/container_plan.hpp"

namespace kessa::sandbox {

// Makes each step's path, in order, stopping at the first that fails: missing folders on the way
// (0700), then a folder or an empty file. A path already of the right kind is left as it is
// (another start may have made it first); anything else there fails the step. Each path must be
// absolute, and no folder on the way may be a link.
base::Result<void, std::string> apply_preparations(const std::vector<Preparation>& steps);

// One start's preparations at a time for the sandbox's own folder `own`: held until the object
// goes (an exclusive lock on a file in it). Fails when the folder cannot be locked; without `wait`,
// gives no descriptor (an invalid one) where another holds the lock.
base::Result<base::Fd, std::string> lock_preparations(const std::filesystem::path& own, bool wait = true);

}  // namespace kessa::sandbox
