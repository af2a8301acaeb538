// The notification group: list, send, mark as read and clear notifications.
#include "commands/groups.hpp"

namespace kessa::cli::commands {
namespace {

// The default is written as text but read as a Count, so without -l the request carries limit as
// the number 20.
constexpr Arg kList[] = {
    option("limit", 'l', "limit", "LIMIT", "Limit the number of results", Kind::Count).with_default("20"),
};
constexpr Arg kSend[] = {
    positional("title", "TITLE", "Notification title"),
    positional("body", "BODY", "Notification body"),
    option("workspace_id", 'w', "workspace-id", "WORKSPACE_ID", "Target workspace ID"),
};

// The last two rows take no arguments, so params_of sends them an empty object, not null. Neither
// can be narrowed to one workspace.
constexpr Command kCommands[] = {
    {"list", "List notifications", Method::NotificationList, kList},
    {"send", "Send a notification to a workspace", Method::NotificationSend, kSend},
    {"mark-read", "Mark all notifications as read", Method::NotificationMarkRead},
    {"clear", "Clear all notifications", Method::NotificationClear},
};

}  // namespace

const Group kNotification{"notification", "Notification management", kCommands};

}  // namespace kessa::cli::commands
