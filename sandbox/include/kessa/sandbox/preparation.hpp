#pragma once
// Carries out a plan's preparations on the real disk, before confining. The folders they touch may
// hold whatever a confined process wrote there earlier, so no step follows a link: every folder on
// the way is opened without following one (a link there fails the step), a copy takes links as
// links and never reads through one, and nothing is made through a link.
#include <string>
#include <vector>

#include "kessa/base/result.hpp"
#include "kessa/sandbox/container_plan.hpp"

namespace kessa::sandbox {

// Makes each step's path where nothing is there (a link counts as something), in order, stopping at
// the first that fails: a folder, with a copy of `copy_from` in it when that is a folder; a file
// with the content of `copy_from` when that is a readable file, else `seed`. A file or copied
// folder appears whole or not at all. Each path must be absolute, its parent must exist, and no
// part of it may be a link.
base::Result<void, std::string> apply_preparations(const std::vector<Preparation>& steps);

}  // namespace kessa::sandbox
