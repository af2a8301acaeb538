#pragma once
// Carrying out a plan's preparations on the real disk, as the user, before confining.
#include <string>
#include <vector>

#include "kessa/base/result.hpp"
#include "kessa/sandbox/container_plan.hpp"

namespace kessa::sandbox {

// Makes each missing folder, file (with its seed or a copy) and link, in order, without following
// a link at the path itself. Something of another kind in the way of a folder or file is moved
// aside into "displaced" beside the private folders it lies in, never deleted; a link that points
// elsewhere is made again. Fails with a line for the user.
base::Result<void, std::string> apply_preparations(const std::vector<Preparation>& prepare);

}  // namespace kessa::sandbox
