#pragma once
// The Seatbelt profile text of an application sandbox policy, for kessa-sandbox-exec.
#include <string>

#include "kessa/app/controller/records.hpp"

namespace kessa::app::controller {

// Pure: ignores `enabled` and never looks at the file system. Every path is escaped as
// core::escape_sbpl_path does and otherwise written as given; a read-only path whose last
// component holds a dot, not in front, is taken for a file (literal rule), any other path for
// a folder (subpath rule). A denied path always gets a subpath rule, which denies a file too.
std::string generateSeatbeltProfile(const SandboxInfoDTO& policy);

}  // namespace kessa::app::controller
