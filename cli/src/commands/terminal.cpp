// The terminal group: a terminal panel's screenshot, printed as JSON or written as a PNG file.
#include "commands/groups.hpp"
#include "failure.hpp"
#include "kessa/base/base64.hpp"
#include "output.hpp"

namespace kessa::cli::commands {
namespace {

// Sends the command, then either lets the reply be printed or decodes its image into a file.
int screenshot(const Invocation& in) {
    auto output = in.values.text("output");
    // With no output path this yields a status, so the function returns below before *output is
    // ever read.
    auto written = result_for_file(send_command(in), output.has_value());
    if (const int* status = std::get_if<int>(&written)) return *status;
    const Json& result = std::get<Json>(written);
    // A result that is not an object counts as one without the key, so one test covers both.
    auto image = result.is_object() ? result.find("image") : result.end();
    if (image == result.end() || !image->is_string()) throw Failure("Missing image in response");
    // Decoding comes before the file is opened: a malformed reply leaves an existing file as it
    // was.
    auto bytes = base::base64_decode(image->get_ref<const std::string&>());
    if (!bytes) throw Failure("Base64 decode error: " + bytes.error());
    write_whole_file(*output, *bytes, FileAccess::Shared);
    // Standard error, so that "-o /dev/stdout" gives image bytes with no text mixed in.
    write_stderr("Screenshot saved to " + *output + "\n");
    return 0;
}

constexpr Arg kScreenshot[] = {
    option("panel_id", 'p', "panel-id", "PANEL_ID", "Panel ID (uses focused terminal if omitted)").only_when_given(),
    option("output", 'o', "output", "OUTPUT", "Write raw PNG to this file path instead of printing JSON")
        .kept_in_client(),
};

constexpr Command kCommands[] = {
    {"screenshot", "Take a screenshot of a terminal panel (returns base64 PNG)", Method::TerminalScreenshot, kScreenshot,
     screenshot},
};

}  // namespace

const Group kTerminal{"terminal", "Terminal control", kCommands};

}  // namespace kessa::cli::commands
