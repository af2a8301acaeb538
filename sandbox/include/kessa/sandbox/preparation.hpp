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

// Makes each step's path, in order, stopping at the first that fails: missing folders on the way
// (0700); a folder, with a copy of `copy_from` in it when that is a folder; a file with the content
// of `copy_from` when that is a readable file, else `seed`; or a link to `link_to`, put right when
// it points elsewhere. A path already of the right kind, or a link where a folder or file is
// wanted, is left as it is; something of the other kind is moved aside ("NAME.displaced-TIME"),
// never deleted. A file or copied folder appears whole or not at all. Each path must be absolute,
// and no folder on the way may be a link.
base::Result<void, std::string> apply_preparations(const std::vector<Preparation>& steps);

}  // namespace kessa::sandbox
