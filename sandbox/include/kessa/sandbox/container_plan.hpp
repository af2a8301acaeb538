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

#include "kessa/core/agent_state.hpp"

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
        Overlay,       // `source` shown at `target`, every write landing in `upper` (work folder `work`)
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
        KeptApart,   // a real path shown as the user has it at this start, every write to it the
                     // sandbox's own, kept between its runs
        Pinned,      // a real file in a writable place, a mount of its own: written where it is, but
                     // never removed or renamed from inside
    };
    Kind kind;
    std::filesystem::path target;
    std::filesystem::path source = {};
    unsigned mode = 0;  // Tmpfs and Dir: the folder's mode; 0 for the default (0755)
    Purpose purpose = Purpose::System;
    std::filesystem::path upper = {}, work = {};  // Overlay: folders of the sandbox's own

    friend bool operator==(const MountOp&, const MountOp&) = default;
};

// A folder or file made on the real disk (as the user, before confining) where it is missing,
// walking to it without following a link.
struct Preparation {
    std::filesystem::path path;
    bool folder = true;
    unsigned mode = 0700;  // an empty file is made where a file is missing

    friend bool operator==(const Preparation&, const Preparation&) = default;
};

// An agent's state kept apart during a run where it cannot be laid live (a file it replaces by a
// rename, or one that was not there yet): carried from where its writes landed to its real folder
// when the run ends, and at the next start where that could not be done.
struct CarriedState {
    std::filesystem::path real;   // the agent's real folder (made when missing, in the home)
    std::filesystem::path upper;  // where the writes to it landed
    struct Entry {
        std::string path;  // in the folder
        bool folder = false;
        bool database = false;  // with its -wal, -shm and -journal

        friend bool operator==(const Entry&, const Entry&) = default;
    };
    std::vector<Entry> entries;
    bool whole = false;  // every entry the run left there, not the listed ones alone

    friend bool operator==(const CarriedState&, const CarriedState&) = default;
};

// An agent's state of every project of which a sandbox lays its own projects' part only: where the
// writes to the rest land, and what of them is carried to the real place once found to be this
// sandbox's projects' (a part made new, lines added to a history).
struct ProjectState {
    std::filesystem::path agent;  // the agent's real folder (made when missing, in the home)
    std::string entry;            // the entry in it
    core::agent_state::Slice slice;
    std::string key;           // the member a history's lines name their project or session in
    std::string instructions;  // what in a project's folder is never carried (its memory)
    std::filesystem::path own;   // where the writes to the entry land: a folder or file of the sandbox's
    bool laid = false;           // `own` is the sandbox's own, laid over the real entry (seeded each start)
    std::filesystem::path mark;  // a history's: how much of `own` the real file has seen
    std::vector<std::filesystem::path> working;  // the projects' real folders

    friend bool operator==(const ProjectState&, const ProjectState&) = default;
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
    // The sandbox's own kept folder on the real disk, where what a start moves aside is kept;
    // empty: none.
    std::filesystem::path own = {};
    std::vector<CarriedState> carried = {};
    std::vector<ProjectState> projects = {};
    // The real places this sandbox writes, recorded in `areas_file` for every sandbox of this user.
    std::vector<std::filesystem::path> areas = {};
    std::filesystem::path areas_file = {};
    // Names in a kept-apart folder whose own copy is kept whatever the user's does since (the
    // shells' histories, seeded once from the user's).
    std::vector<std::filesystem::path> kept_once = {};
    // Where the repositories the user's git may enter are looked for, and what this start found
    // there, for the end to tell what was made or changed (repositories.hpp).
    std::vector<std::filesystem::path> repository_places = {};
    std::string repositories_found = {};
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
