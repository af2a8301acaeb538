// The queue group: submit agent tasks, list the queue, show or cancel one task.
#include <cerrno>
#include <unistd.h>

#include "commands/groups.hpp"
#include "failure.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/utf8.hpp"
#include "output.hpp"
#include "transport.hpp"

namespace kessa::cli::commands {
namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// Reads until end of input, in pieces of up to 65536 bytes.
std::string read_standard_input() {
    std::string text;
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, chunk, sizeof(chunk));
        // A signal can interrupt the read before any data arrives; that is no failure, so the read
        // is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure(system_error_text(errno));
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    // Checked on the whole text, since a multi-byte character may be split between two chunks.
    if (!base::is_valid_utf8(text)) throw Failure(std::string(kNotUtf8));
    return text;
}

std::string read_task_file(const std::string& path) {
    auto text = base::read_file(path);
    // An empty reason means success. The read error is tested first, so the text is looked at only
    // when there is one.
    std::string reason = !text ? text.error().message() : base::is_valid_utf8(*text) ? "" : std::string(kNotUtf8);
    if (!reason.empty()) throw Failure("Failed to read task file '" + path + "': " + reason);
    return std::move(*text);
}

int submit(const Invocation& in) {
    const std::string file = in.values.text("file").value_or("");
    std::string content = file == "-" ? read_standard_input() : read_task_file(file);
    // Trimming serves this test only; the content is sent with its surrounding whitespace.
    if (base::trim_unicode_whitespace(content).empty()) throw Failure("Task content is empty");
    // The file argument is kept in the client, so params_of leaves it out and the text itself is
    // added as "content".
    Json params = params_of(in.command, in.values);
    params["content"] = std::move(content);
    auto reply = send_rpc(in.endpoint, protocol::wire_name(in.command.method), std::move(params));
    // A queued task's id alone, for scripts; it is looked for before any error in the reply.
    if (const auto& result = reply.result(); result && result->is_object()) {
        auto id = result->find("entry_id");
        if (id != result->end() && id->is_string()) {
            write_stdout(id->get_ref<const std::string&>() + "\n");
            return 0;
        }
    }
    // Reached for an error reply and also for a result without a string entry_id.
    return print_response(reply);
}

// The option is spelled --workspace but travels as "workspace_id". Left out, it and depends_on are
// sent as null, while priority becomes the number 0.
constexpr Arg kSubmit[] = {
    positional("file", "FILE", "Path to a task file (text or JSON). Use \"-\" for stdin").kept_in_client(),
    option("workspace", 'w', "workspace", "WORKSPACE",
           "Workspace ID to file the task under (the active one if not given); it runs in the queue's folder, not "
           "the workspace's")
        .sent_as("workspace_id"),
    option("priority", 'p', "priority", "PRIORITY", "Priority (higher values run first, default 0)", Kind::Priority)
        .with_default("0"),
    option("depends_on", 'd', "depends-on", "DEPENDS_ON", "Task ID that must complete successfully before this task runs"),
};
// Uses the same key that submit reads from its reply, so the id printed there can be given to
// status or cancel.
constexpr Arg kTask[] = {positional("id", "ID", "Task ID").sent_as("entry_id")};

constexpr Command kCommands[] = {
    {"submit", "Submit a task for execution", Method::AgentQueueSubmit, kSubmit, submit},
    {"list", "List all tasks in the queue", Method::AgentQueueList},
    {"status", "Get the status of a specific task", Method::AgentQueueStatus, kTask},
    {"cancel", "Cancel a queued or running task", Method::AgentQueueCancel, kTask},
};

}  // namespace

const Group kQueue{"queue", "Agent queue management", kCommands};

}  // namespace kessa::cli::commands
