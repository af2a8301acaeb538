// The audit group: list, export and clear audit events, and set a workspace's policy.
#include "commands/groups.hpp"
#include "output.hpp"

namespace kessa::cli::commands {
namespace {

int export_events(const Invocation& in) {
    auto output = in.values.text("output");
    auto written = result_for_file(send_command(in), output.has_value());
    if (const int* status = std::get_if<int>(&written)) return *status;
    // The export holds what the agents touched: it is the user's alone, whatever file it replaces.
    write_whole_file(*output, indented(std::get<Json>(written)), FileAccess::Private);
    write_stdout("Audit log exported to " + *output + "\n");
    return 0;
}

constexpr Arg kList[] = {
    option("severity", 's', "severity", "SEVERITY", "Minimum severity filter (info, warning, alert, critical)"),
    option("limit", 'l', "limit", "LIMIT", "Maximum number of events to return", Kind::Count).with_default("50"),
};
constexpr Arg kExport[] = {
    option("output", 'o', "output", "OUTPUT", "Output file path (prints to stdout if not specified)").kept_in_client(),
};
constexpr Arg kSetPolicy[] = {
    positional("action", "ACTION", "Action to take: allow, warn, or block"),
    option("id", 'i', "id", "ID", "Workspace ID (targets active if not specified)"),
};

constexpr Command kCommands[] = {
    {"list", "List recent audit events", Method::AuditList, kList},
    {"export", "Export all audit events as JSON", Method::AuditExport, kExport, export_events},
    {"clear", "Clear all audit events", Method::AuditClear},
    {"set-policy", "Set the sensitive operation policy for a workspace", Method::AuditSetSensitivePolicy, kSetPolicy},
};

}  // namespace

const Group kAudit{"audit", "Audit trail management", kCommands};

}  // namespace kessa::cli::commands
