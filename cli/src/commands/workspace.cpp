// The workspace group: list, create, select, close, rename and describe workspaces, and the
// history of closed ones.
#include "commands/groups.hpp"

namespace kessa::cli::commands {
namespace {

// Both are optional and have no default: an option left out sets no value, which differs from one
// given as empty text.
constexpr Arg kCreate[] = {
    option("title", 't', "title", "TITLE", "Workspace title"),
    option("cwd", 'c', "cwd", "CWD", "Working directory"),
};
// Count sends the word through parse_count, so "003" and "+3" both select index 3, while "3x" is
// refused before anything is sent. Whether a workspace has that index is not checked here.
constexpr Arg kSelect[] = {positional("index", "INDEX", "Workspace index (0-based)", Kind::Count)};
constexpr Arg kClose[] = {option("id", 'i', "id", "ID", "Workspace ID (closes active if not specified)")};
// The title is required; the ID may be left out.
constexpr Arg kRename[] = {
    positional("title", "TITLE", "New title"),
    option("id", 'i', "id", "ID", "Workspace ID (renames active if not specified)"),
};
constexpr Arg kInfo[] = {option("id", 'i', "id", "ID", "Workspace ID (shows active if not specified)")};
// Unlike close, rename and info, reopen has no active workspace to fall back on, so its ID is a
// required positional.
constexpr Arg kReopen[] = {positional("id", "ID", "Original workspace ID")};

constexpr Command kCommands[] = {
    {"list", "List all workspaces", Method::WorkspaceList},
    {"create", "Create a new workspace", Method::WorkspaceCreate, kCreate},
    {"select", "Select a workspace by index", Method::WorkspaceSelect, kSelect},
    {"close", "Close a workspace", Method::WorkspaceClose, kClose},
    {"rename", "Rename a workspace", Method::WorkspaceRename, kRename},
    {"info", "Get workspace info", Method::WorkspaceGetInfo, kInfo},
    {"history", "List recently closed workspaces", Method::WorkspaceHistoryList},
    {"reopen", "Reopen a recently closed workspace", Method::WorkspaceHistoryReopen, kReopen},
    {"history-clear", "Clear the recently closed workspace history", Method::WorkspaceHistoryClear},
};

}  // namespace

const Group kWorkspace{"workspace", "Workspace management", kCommands};

}  // namespace kessa::cli::commands
