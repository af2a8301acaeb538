#pragma once
// From a profile and the facts of this host to the container the confined command runs in. The
// plan is data: --plan prints it without running.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kessa/sandbox/container_plan.hpp"
#include "kessa/sandbox/profile.hpp"

namespace kessa::sandbox {

// An entry directly in the home folder, as it is now.
struct HomeEntry {
    enum class Kind { Folder, File, Link, Other };
    std::string name;
    Kind kind;
};

struct HostFacts {
    std::filesystem::path home;         // the user's home folder (its real path), HOME inside too; empty without one
    std::vector<HomeEntry> home_entries;  // the first kMostHomeEntries of them, sorted
    bool home_listed = false;             // home_entries holds every entry of the home
    std::filesystem::path root;         // the sandbox's root: the policy's, else the working folder
    std::filesystem::path cwd;          // the working folder
    std::filesystem::path private_dir;  // this root's own kept folder on the real disk (its real path)
    std::filesystem::path private_parent;  // the folder of every root's own one, hidden inside
    // Where every sandbox of this user says it writes (resolver.hpp), and what it says.
    std::filesystem::path areas_file;
    std::vector<std::filesystem::path> recorded_areas;
    // Folders of the desktop's sockets and the terminal multiplexers' servers: covered where seen.
    std::vector<std::filesystem::path> socket_folders;
    // The runtime folder the command is told of (XDG_RUNTIME_DIR), made empty and its own inside.
    std::filesystem::path runtime_dir;
    // Every socket with a path that something on this host listens on: the names in each real
    // folder (one bound twice listed twice).
    std::map<std::filesystem::path, std::vector<std::string>> sockets;
    std::optional<std::filesystem::path> control_socket;  // the application's, as given: reachable inside
};

// How many of the home's entries a start looks at: a home with more lays the rest as its top level
// shows them (the user's files, every write the sandbox's own).
inline constexpr std::size_t kMostHomeEntries = 4096;

// The folders directly in "/" ("/srv", "/home", ...), but the container's own (/dev, /proc, /sys,
// /tmp, /var, /run) and what the system keeps there for itself: what a profile that reads all of
// "/" reads beside the system's folders.
std::vector<std::filesystem::path> top_folders();

// The places of a sandbox of `root` (the working folder where none is named): the home, the root,
// the working folder and the root's own folders (what a start that joins a running container
// needs). With `make_private` this root's own folder is made first where missing (so that the
// home's entries list it).
HostFacts host_places(const std::filesystem::path& root, bool make_private = true);

// The facts for a sandbox at those places: the home's entries, its sockets and runtime folder.
HostFacts read_host_facts(HostFacts places);

// This root's kept folder: `$XDG_STATE_HOME/kessa/sandbox/<stable hash of the root>`.
std::filesystem::path private_dir_for(const std::filesystem::path& state_home, const std::filesystem::path& root);

// The real path of `path`: every link on the way followed, ".." taken back; empty where it leads
// nowhere (a part is missing, or is no folder).
std::filesystem::path real_path(const std::filesystem::path& path);

// Whether the kernel finds `path` (absolute) without meeting a link on the way: 0 when it does,
// else the error (ENOENT: a part is missing; ELOOP: a link lies on the way). One call, where
// following the path part by part takes a dozen.
int find_without_links(const std::filesystem::path& path);

// A folder's identity as the sandbox records it when its policy is made ("DEVICE:INODE").
std::string folder_identity(const std::filesystem::path& folder);

// Why a sandbox of `root` must not start: the folder is gone, or is another folder than the one
// the policy was made for (`identity`, as folder_identity gave it then; empty: not recorded, and
// only its being there is checked). None when it may.
std::optional<std::string> refuse_root(const std::filesystem::path& root, std::string_view identity);

// The whole plan: the system read-only, its own /dev, /proc, /tmp, /var and /run, the home folder
// as the user has it with every write kept apart, then the profile's paths (the root and the
// read-write paths the user added writable, read-only beneath, denied covered), the agents' state
// where it really lies, and every listening socket of the host left in sight covered, but the
// control socket.
ContainerPlan plan_container(const Profile& profile, const HostFacts& facts);

// What a start that joins the running container of that profile's sandbox needs of the plan, from
// the places alone (host_places): its own folder, HOME, the working folder, the network and exec
// choices. The view is the one its first start laid.
ContainerPlan plan_joining(const Profile& profile, const HostFacts& places);

// The profile's choices: no network; the folders programs may be run from (none: anywhere).
bool denies_network(const Profile& profile);
std::vector<std::filesystem::path> exec_allowed_by(const Profile& profile);

// The plan as JSON: the preparations, the operations in order, the network and exec choices.
std::string plan_json(const ContainerPlan& plan);

}  // namespace kessa::sandbox
