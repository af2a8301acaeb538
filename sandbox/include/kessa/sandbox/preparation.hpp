#pragma once
// Carries out a plan's preparations on the real disk, before confining. The folders they touch may
// hold whatever a confined process wrote there earlier, so no step follows a link: every folder on
// the way is opened without following one (a link there fails the step), a copy takes links as
// links and never reads through one, and nothing is made through a link.
#include <filesystem>
#include <string>
#include <vector>

#include "kessa/base/fd.hpp"
#include "kessa/base/result.hpp"
#include "kessa/sandbox/container_plan.hpp"

namespace kessa::sandbox {

// Makes each step's path, in order, stopping at the first that fails: missing folders on the way
// (0700); a folder, with a copy of `copy_from` in it when that is a folder; a file with the content
// of `copy_from` when that is a readable file, else `seed`; or a link to `link_to`, put right when
// it points elsewhere. A path already of the right kind is left as it is; anything else there (a
// link where a folder, file or copy belongs, or the other kind) is moved aside, never deleted, and
// the path made again. A private copy is made again from the user's whenever the user's changed
// since it was made (the user's wins). Every step accepts what another start made first.
// `own` is the sandbox's own folder (may be empty): what is moved aside within it goes to its
// "displaced" folder, out of the command's sight; what each copy was made from is kept there; and
// a stand-in whose entry is gone since the last start is removed (moved aside if not empty).
// Elsewhere what is moved aside stays beside its place ("NAME.displaced-TIME"). Each path must be
// absolute, and no folder on the way may be a link.
base::Result<void, std::string> apply_preparations(const std::vector<Preparation>& steps,
                                                   const std::filesystem::path& own = {});

// One start's preparations at a time for the sandbox's own folder `own`: held until the object
// goes (an exclusive lock on a file in it). Fails when the folder cannot be locked.
base::Result<base::Fd, std::string> lock_preparations(const std::filesystem::path& own);

}  // namespace kessa::sandbox
