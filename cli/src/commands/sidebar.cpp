// The sidebar group: set a status entry and read a workspace's sidebar metadata.
#include "commands/groups.hpp"

namespace kessa::cli::commands {
namespace {

// A call without --style still carries "normal", because collect falls back to the default text.
// Without --workspace-id no value is set at all.
constexpr Arg kSetStatus[] = {
    positional("label", "LABEL", "Status label"),
    positional("value", "VALUE", "Status value"),
    option("style", 's', "style", "STYLE", "Style: normal, success, warning, error, muted", Kind::Text)
        .with_default("normal"),
    option("workspace_id", 'w', "workspace-id", "WORKSPACE_ID", "Target workspace ID"),
};
constexpr Arg kGetMetadata[] = {option("workspace_id", 'w', "workspace-id", "WORKSPACE_ID", "Target workspace ID")};

// The grammar keys commands by their address, and compares pointers to pick out the one that the
// scanner found, so these rows need to stay in static storage.
constexpr Command kCommands[] = {
    {"set-status", "Set a status entry in the sidebar", Method::SidebarSetStatus, kSetStatus},
    {"get-metadata", "Get sidebar metadata for a workspace", Method::SidebarGetMetadata, kGetMetadata},
};

}  // namespace

const Group kSidebar{"sidebar", "Sidebar control", kCommands};

}  // namespace kessa::cli::commands
