// The sandbox group: show, enable and disable a workspace's sandbox and extend its path lists.
#include "commands/groups.hpp"

namespace kessa::cli::commands {
namespace {

// Shared by the commands that change a sandbox. Without -i the key "id" is still sent, as null.
constexpr Arg kTargetId = option("id", 'i', "id", "ID", "Workspace ID (targets active if not specified)");

// Same option and key as kTargetId; only the help text differs.
constexpr Arg kStatus[] = {option("id", 'i', "id", "ID", "Workspace ID (shows active if not specified)")};
constexpr Arg kTarget[] = {kTargetId};
// The flag is sent whether given or not: `allow /srv` sends path "/srv", read_only false and id
// null, and --read-only turns the false into true.
constexpr Arg kAllow[] = {
    positional("path", "PATH", "Path to allow read-write access"),
    flag("read_only", "read-only", "Allow read-only access only"),
    kTargetId,
};
constexpr Arg kDeny[] = {positional("path", "PATH", "Path to deny access"), kTargetId};

constexpr Command kCommands[] = {
    {"status", "Show sandbox status for the active workspace", Method::SandboxStatus, kStatus},
    {"enable", "Enable sandbox for the active workspace", Method::SandboxEnable, kTarget},
    {"disable", "Disable sandbox for the active workspace", Method::SandboxDisable, kTarget},
    {"allow", "Add a path to the sandbox allowlist", Method::SandboxAllow, kAllow},
    {"deny", "Add a path to the sandbox deny list", Method::SandboxDeny, kDeny},
};

}  // namespace

const Group kSandbox{"sandbox", "Sandbox management", kCommands};

}  // namespace kessa::cli::commands
