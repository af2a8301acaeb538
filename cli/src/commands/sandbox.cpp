// The sandbox group: show, enable and disable a workspace's sandbox and extend its path lists.
#include "commands/groups.hpp"

namespace kessa::cli::commands {
namespace {

constexpr Arg kTargetId = option("id", 'i', "id", "ID", "Workspace ID (targets active if not specified)");

constexpr Arg kStatus[] = {option("id", 'i', "id", "ID", "Workspace ID (shows active if not specified)")};
constexpr Arg kTarget[] = {kTargetId};
constexpr Arg kAllow[] = {
    positional("path", "PATH", "Path to allow read-write access"),
    flag("read_only", "read-only", "Allow read-only access only"),
    kTargetId,
};
constexpr Arg kDeny[] = {positional("path", "PATH", "Path to deny access"), kTargetId};

constexpr Command kCommands[] = {
    {"status", "Show sandbox status for the active workspace", "sandbox.status", kStatus},
    {"enable", "Enable sandbox for the active workspace", "sandbox.enable", kTarget},
    {"disable", "Disable sandbox for the active workspace", "sandbox.disable", kTarget},
    {"allow", "Add a path to the sandbox allowlist", "sandbox.allow", kAllow},
    {"deny", "Add a path to the sandbox deny list", "sandbox.deny", kDeny},
};

}  // namespace

const Group kSandbox{"sandbox", "Sandbox management", kCommands};

}  // namespace kessa::cli::commands
