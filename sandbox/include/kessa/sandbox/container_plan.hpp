#pragma once
// The confined command's whole view of the file system, as one ordered list of typed operations
// applied in order by one loop (a later operation lays over an earlier one at or beneath its
// target), and the preparation done on the real disk before any of them: folders and files that
// must exist, with valid content, so that no mount point is made empty on the user's disk.
// Every path in a plan is a real path of this host: no link lies on the way to any of them.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kessa::sandbox {

struct MountOp {
    enum class Kind {
        Bind,          // `source` at `target`, writable
        ReadOnlyBind,  // `source` at `target`, read-only (and everything beneath it)
        Tmpfs,         // an empty writable folder at `target`
        Dev,           // a minimal /dev at `target`: null, zero, full, random, urandom, tty, own pts, shm
        Proc,          // the pid namespace's own /proc at `target`
        Dir,           // an empty folder at `target` (inside a tmpfs)
        Symlink,       // a link at `target` pointing to `source`
        RemountReadOnly,  // `target`, already mounted, made read-only
    };
    // What the operation is for, as a person reads the plan.
    enum class Purpose {
        System,      // the system's folders and links, the container's devices and processes
        Scratch,     // an empty folder of the container's own, gone when it ends (/tmp, /run)
        Writable,    // a real path, writable: the root, a read-write path, the work under a home root
        ReadOnly,    // a real path, read-only: the home's entries, the policy's, a link's target kept
        Hidden,      // covered by something empty: a denied path, a listening socket, the sandboxes' folders
        Own,         // the sandbox's own, kept between its runs in place of the user's: the home's top
                     // level, caches, private copies, histories
        AgentState,  // an agent's state, writable in its real place
        Control,     // the application's control socket, reachable
    };
    Kind kind;
    std::filesystem::path target;
    std::filesystem::path source = {};
    unsigned mode = 0;  // Tmpfs and Dir: the folder's mode; 0 for the default (0755)
    Purpose purpose = Purpose::System;

    friend bool operator==(const MountOp&, const MountOp&) = default;
};

// A folder, file or link made on the real disk (as the user, before confining) where it is missing.
struct Preparation {
    std::filesystem::path path;
    bool folder = true;
    unsigned mode = 0700;
    std::string seed = {};                 // a file's content when it is made
    // A private copy of this user's file or folder (its real path). It follows the user: made again
    // from the user's whenever that changed since it was last made (not when `once`).
    std::filesystem::path copy_from = {};
    std::filesystem::path link_to = {};    // not empty: a link to this, made or put right (`folder` ignored)
    bool once = false;                     // `copy_from` is taken at the first start only
    // Not empty: the path is a mount point in a folder of the sandbox's own, standing in for this
    // entry of the user's; it goes when that entry goes.
    std::filesystem::path stands_for = {};

    friend bool operator==(const Preparation&, const Preparation&) = default;
};

struct ContainerPlan {
    std::vector<Preparation> prepare;  // in order
    std::vector<MountOp> ops;          // in order
    bool private_network = false;      // no network, and no abstract socket shared with the host
    std::filesystem::path home;        // HOME inside
    std::vector<std::pair<std::string, std::string>> env;  // further variables set inside
    std::filesystem::path chdir;       // the working folder inside
    // Strict enforcement: programs run only from beneath these (empty: from anywhere).
    std::vector<std::filesystem::path> exec_allowed;
    // The sandbox's own kept folder on the real disk, where the preparations keep what they need
    // between starts (what each private copy was made from, what was moved aside); empty: none.
    std::filesystem::path own = {};
    // What the plan could not give as the policy asks, in words for a person.
    std::vector<std::string> notes = {};

    friend bool operator==(const ContainerPlan&, const ContainerPlan&) = default;
};

// The name an operation and a purpose have in the plan's JSON (`--plan`), and back.
std::string_view plan_name(MountOp::Kind kind);
std::optional<MountOp::Kind> kind_named(std::string_view name);
std::string_view plan_name(MountOp::Purpose purpose);
std::optional<MountOp::Purpose> purpose_named(std::string_view name);

}  // namespace kessa::sandbox
