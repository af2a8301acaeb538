#pragma once
// Turns a profile's allow and deny rules into what Landlock can express: grants of access beneath
// existing paths, which only ever add up. A path denied inside an allowed folder is carved out by
// granting that folder's other entries one by one instead of the folder itself.
//
// So a workspace root that holds a denied file is granted entry by entry: an editor's ordinary
// save (write a temporary file, rename it over) of a top-level file makes that file unreachable
// to the running command, whose grant was on the replaced file, and new top-level files cannot be
// created. The grant follows the entries as they are when the launcher starts.
#include <filesystem>
#include <map>
#include <set>

#include "kessa/sandbox/profile.hpp"

namespace kessa::sandbox {

// Kinds of access beneath a path (a folder grant covers everything below it).
enum Access : unsigned {
    kReadFiles = 1u << 0,
    kListDirs = 1u << 1,
    kWriteFiles = 1u << 2,     // write and truncate files, device ioctls
    kChangeEntries = 1u << 3,  // create, rename and link entries, remove all but folders
    kExecute = 1u << 4,
    kRemoveDirs = 1u << 5,     // remove and rename folders
};
inline constexpr unsigned kChangeDirs = kChangeEntries | kRemoveDirs;

struct AccessPlan {
    unsigned restricted = 0;                           // kinds the profile limits; the others stay free
    std::map<std::filesystem::path, unsigned> grants;  // canonical path -> kinds allowed beneath it
    bool deny_network = false;
};

// Adds the allowances every Linux program needs to start, placed after the profile's blanket
// denies so that its own denied paths still win: reading the library folders, the loader cache,
// /proc and the CPU list in /sys; executing the dynamic loader, where the profile denies executing.
Profile with_linux_essentials(Profile profile);

// Denied paths a mount enforces in place of Landlock (isolation.hpp), so that the folders around
// them need not be carved. Only a path that exists, is reached through no link and that no later
// rule allows again beneath it: a read-only pin covers everything beneath, a mask only the file,
// and an empty read-only folder laid over a folder everything beneath it, its sockets too (which
// Landlock cannot refuse to connect to).
struct Pins {
    std::set<std::filesystem::path> read_only;  // denied writing
    std::set<std::filesystem::path> masked;     // denied reading and writing, not folders
    std::set<std::filesystem::path> emptied;    // folders denied reading and writing
};
Pins choose_pins(const Profile& profile);

// Reads the file system now: which rule paths exist, what they resolve to, and the entries of each
// folder that must be carved. Entries created later in a carved folder get no access.
// The deny rules of `pinned` paths are left to their mounts, and every rule at or beneath an
// emptied folder, where nothing is left to allow or deny. A pinned path cannot be removed or
// renamed (it is a mount point), but a folder above it could be moved away with the pin inside and
// made again: the folders above a pinned path's own folder may not lose their folders.
AccessPlan plan_access(const Profile& profile, const Pins& pinned = {});

}  // namespace kessa::sandbox
