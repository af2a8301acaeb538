#pragma once
// The confined command's whole view of the file system, as one ordered list of typed operations
// applied in order by one loop (a later operation lays over an earlier one at or beneath its
// target), and the preparation done on the real disk before any of them: folders and files that
// must exist, with valid content, so that no mount point is made empty on the user's disk.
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
    Kind kind;
    std::filesystem::path target;
    std::filesystem::path source = {};
    unsigned mode = 0;  // Tmpfs and Dir: the folder's mode; 0 for the default (0755)

    friend bool operator==(const MountOp&, const MountOp&) = default;
};

// A folder, file or link made on the real disk (as the user, before confining) where it is missing.
struct Preparation {
    std::filesystem::path path;
    bool folder = true;
    unsigned mode = 0700;
    std::string seed = {};                    // a file's content when it is made
    std::filesystem::path copy_from = {};     // a file or folder copied in when it is made (a private copy)
    std::filesystem::path link_to = {};       // not empty: a link to this, made or put right (`folder` ignored)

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

    friend bool operator==(const ContainerPlan&, const ContainerPlan&) = default;
};

// The name an operation has in the plan's JSON (`--plan`), and the operation a name stands for.
std::string_view plan_name(MountOp::Kind kind);
std::optional<MountOp::Kind> kind_named(std::string_view name);

}  // namespace kessa::sandbox
