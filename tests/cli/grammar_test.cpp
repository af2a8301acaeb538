// Command lines against the real `kessa`: the request line each accepted one sends, and how each
// refused one ends (status 2, a report on standard error, no connection).
#include "client_fixture.hpp"

using namespace client_testing;

namespace {

// One command line that must succeed, with the request it has to produce on the socket.
struct Accepted {
    std::vector<std::string> args;
    // The name on the wire, which can differ from the words typed: `workspace info` sends
    // workspace.get_info, `queue list` sends agent_queue.list and `system version` sends
    // get_version.
    std::string method;
    // Compared byte for byte as part of the request line, so a row must use compact JSON with its
    // keys in the order the client writes them, which is alphabetical in these rows.
    std::string params;
    // Text for the standard input of the process, used by the rows that submit "-" as their file.
    // The default lets the other rows leave it out.
    std::string input = {};
};

// Row order matters, because row i is compared with connection i. Numbers are sent in plain form,
// so "+2" and "002" both become 2. An option left out usually travels as null, but the screenshot
// commands omit panel_id altogether. A value may be attached to its short option, with or without
// "=": "-tT" gives "T" and "-c=x" gives "x". Words such as "sideways" or "fancy" are passed on
// unchecked. Submitted text keeps its line feeds, and text that looks like JSON is still sent as a
// string.
const Accepted kAccepted[] = {
    {{"ping"}, "ping", "{}"},
    {{"workspace", "list"}, "workspace.list", "{}"},
    {{"workspace", "create"}, "workspace.create", R"({"cwd":null,"title":null})"},
    {{"workspace", "create", "-t", "T", "--cwd", "/no/such/dir"}, "workspace.create", R"({"cwd":"/no/such/dir","title":"T"})"},
    {{"workspace", "create", "--title=", "-c=x"}, "workspace.create", R"({"cwd":"x","title":""})"},
    {{"workspace", "create", "-tT", "--cwd=[a,b]"}, "workspace.create", R"({"cwd":"[a,b]","title":"T"})"},
    {{"workspace", "select", "2"}, "workspace.select", R"({"index":2})"},
    {{"workspace", "select", "+2"}, "workspace.select", R"({"index":2})"},
    {{"workspace", "select", "002"}, "workspace.select", R"({"index":2})"},
    {{"workspace", "select", "18446744073709551615"}, "workspace.select", R"({"index":18446744073709551615})"},
    {{"workspace", "close"}, "workspace.close", R"({"id":null})"},
    {{"workspace", "close", "-i", "W"}, "workspace.close", R"({"id":"W"})"},
    {{"workspace", "close", "--id", "W"}, "workspace.close", R"({"id":"W"})"},
    {{"workspace", "close", "--id=W"}, "workspace.close", R"({"id":"W"})"},
    {{"workspace", "rename", ""}, "workspace.rename", R"({"id":null,"title":""})"},
    {{"workspace", "rename", "-i", "W", "T"}, "workspace.rename", R"({"id":"W","title":"T"})"},
    {{"workspace", "rename", "--", "-T"}, "workspace.rename", R"({"id":null,"title":"-T"})"},
    {{"workspace", "rename", "T", "-i", "-"}, "workspace.rename", R"({"id":"-","title":"T"})"},
    {{"workspace", "rename", "help"}, "workspace.rename", R"({"id":null,"title":"help"})"},
    {{"workspace", "info"}, "workspace.get_info", R"({"id":null})"},
    {{"workspace", "history"}, "workspace.history_list", "{}"},
    {{"workspace", "reopen", "R 1"}, "workspace.history_reopen", R"({"id":"R 1"})"},
    {{"workspace", "history-clear"}, "workspace.history_clear", "{}"},
    {{"surface", "split-right"}, "surface.split_right", "{}"},
    {{"surface", "split-down"}, "surface.split_down", "{}"},
    {{"surface", "close"}, "surface.close", "{}"},
    {{"surface", "focus-next"}, "surface.focus_next", "{}"},
    {{"surface", "focus-prev"}, "surface.focus_prev", "{}"},
    {{"surface", "focus", "up"}, "surface.focus_direction", R"({"direction":"up"})"},
    {{"surface", "focus", "sideways"}, "surface.focus_direction", R"({"direction":"sideways"})"},
    {{"surface", "zoom-toggle"}, "surface.zoom_toggle", "{}"},
    {{"notification", "list"}, "notification.list", R"({"limit":20})"},
    {{"notification", "list", "-l", "0"}, "notification.list", R"({"limit":0})"},
    {{"notification", "list", "--limit", "+5"}, "notification.list", R"({"limit":5})"},
    {{"notification", "list", "-l005"}, "notification.list", R"({"limit":5})"},
    {{"notification", "send", "T", "B"}, "notification.send", R"({"body":"B","title":"T","workspace_id":null})"},
    {{"notification", "send", "-w", "W", "T", ""}, "notification.send", R"({"body":"","title":"T","workspace_id":"W"})"},
    {{"notification", "send", "list", "ping"}, "notification.send", R"({"body":"ping","title":"list","workspace_id":null})"},
    {{"notification", "mark-read"}, "notification.mark_read", "{}"},
    {{"notification", "clear"}, "notification.clear", "{}"},
    {{"sidebar", "set-status", "L", "V"}, "sidebar.set_status",
     R"({"label":"L","style":"normal","value":"V","workspace_id":null})"},
    {{"sidebar", "set-status", "L", "-s", "fancy", "V", "--workspace-id", "W"}, "sidebar.set_status",
     R"({"label":"L","style":"fancy","value":"V","workspace_id":"W"})"},
    {{"sidebar", "get-metadata"}, "sidebar.get_metadata", R"({"workspace_id":null})"},
    {{"sidebar", "get-metadata", "-w", "W"}, "sidebar.get_metadata", R"({"workspace_id":"W"})"},
    {{"browser", "open", "example.com"}, "browser.open", R"({"url":"example.com","workspace_id":null})"},
    {{"browser", "open", "", "--workspace-id=W"}, "browser.open", R"({"url":"","workspace_id":"W"})"},
    {{"browser", "navigate", "P", "https://a.test/"}, "browser.navigate", R"({"panel_id":"P","url":"https://a.test/"})"},
    {{"browser", "eval-js", "P", "document.title = \"a b\""}, "browser.eval_js",
     R"({"panel_id":"P","script":"document.title = \"a b\""})"},
    {{"browser", "eval-js", "P", "--", "-1"}, "browser.eval_js", R"({"panel_id":"P","script":"-1"})"},
    {{"browser", "get-accessibility-tree", "P"}, "browser.get_accessibility_tree", R"({"panel_id":"P"})"},
    {{"browser", "click", "P", "#id"}, "browser.click_element", R"({"panel_id":"P","selector":"#id"})"},
    {{"browser", "type-text", "P", "S", ""}, "browser.type_text", R"({"panel_id":"P","selector":"S","text":""})"},
    {{"browser", "screenshot"}, "browser.screenshot", R"({"full_page":false})"},
    {{"browser", "screenshot", "--full-page", "-p", "P"}, "browser.screenshot", R"({"full_page":true,"panel_id":"P"})"},
    {{"terminal", "screenshot"}, "terminal.screenshot", "{}"},
    {{"terminal", "screenshot", "-pP"}, "terminal.screenshot", R"({"panel_id":"P"})"},
    {{"sandbox", "status"}, "sandbox.status", R"({"id":null})"},
    {{"sandbox", "enable", "-i", "W"}, "sandbox.enable", R"({"id":"W"})"},
    {{"sandbox", "disable"}, "sandbox.disable", R"({"id":null})"},
    {{"sandbox", "allow", "p"}, "sandbox.allow", R"({"id":null,"path":"p","read_only":false})"},
    {{"sandbox", "allow", "--read-only", "rel/p"}, "sandbox.allow", R"({"id":null,"path":"rel/p","read_only":true})"},
    {{"sandbox", "allow", "p", "--read-only", "-i", "W"}, "sandbox.allow", R"({"id":"W","path":"p","read_only":true})"},
    {{"sandbox", "deny", "p", "-i", "W"}, "sandbox.deny", R"({"id":"W","path":"p"})"},
    {{"audit", "list"}, "audit.list", R"({"limit":50,"severity":null})"},
    {{"audit", "list", "-s", "whatever", "-l", "+7"}, "audit.list", R"({"limit":7,"severity":"whatever"})"},
    {{"audit", "export"}, "audit.export", "{}"},
    {{"audit", "clear"}, "audit.clear", "{}"},
    {{"audit", "set-policy", "block"}, "audit.set_sensitive_policy", R"({"action":"block","id":null})"},
    {{"audit", "set-policy", "maybe", "-i", "W"}, "audit.set_sensitive_policy", R"({"action":"maybe","id":"W"})"},
    {{"queue", "submit", "-"}, "agent_queue.submit",
     R"({"content":"\n  task\n\n","depends_on":null,"priority":0,"workspace_id":null})", "\n  task\n\n"},
    {{"queue", "submit", "-", "-p", "5", "-w", "W", "-d", "D"}, "agent_queue.submit",
     R"({"content":"{\"a\":1}","depends_on":"D","priority":5,"workspace_id":"W"})", R"({"a":1})"},
    {{"queue", "submit", "--priority=-5", "-"}, "agent_queue.submit",
     R"({"content":"x","depends_on":null,"priority":-5,"workspace_id":null})", "x"},
    {{"queue", "submit", "-", "-p-5"}, "agent_queue.submit",
     R"({"content":"x","depends_on":null,"priority":-5,"workspace_id":null})", "x"},
    {{"queue", "submit", "-", "-p", "2147483647"}, "agent_queue.submit",
     R"({"content":"x","depends_on":null,"priority":2147483647,"workspace_id":null})", "x"},
    {{"queue", "submit", "-", "-p=-2147483648"}, "agent_queue.submit",
     R"({"content":"x","depends_on":null,"priority":-2147483648,"workspace_id":null})", "x"},
    {{"queue", "list"}, "agent_queue.list", "{}"},
    {{"queue", "status", "E"}, "agent_queue.status", R"({"entry_id":"E"})"},
    {{"queue", "cancel", "E"}, "agent_queue.cancel", R"({"entry_id":"E"})"},
    {{"system", "version"}, "get_version", "{}"},
    {{"system", "config"}, "get_config", "{}"},
};

// One command line that must be refused while its words are being read.
struct Refused {
    std::vector<std::string> args;
    // Searched for anywhere in the output, so a row can give just the phrase that tells its
    // refusal from others, such as "INDEX is required".
    std::string report;  // a part of what standard error shows
};

// Command words must match in full and in case, so "hist" and "List" are unknown. A separate word
// that begins with a dash and a digit is read as an option: "-l -5" reports an unexpected
// argument, while "--limit=-5" reaches the number reader and fails on the digit. That is also why
// the accepted negative priorities are attached to their option. "--socket" is taken only before
// the command, and an option or flag given twice is refused even where the values would not
// conflict.
const Refused kRefused[] = {
    {{"--socket", "x"}, "A subcommand is required"},
    {{"workspace"}, "Usage: kessa workspace [OPTIONS] SUBCOMMAND"},
    {{"queue"}, "Usage: kessa queue [OPTIONS] SUBCOMMAND"},
    {{"--socket", "x", "system"}, "Usage: kessa system [OPTIONS] SUBCOMMAND"},
    {{"Workspace", "list"}, "unrecognized subcommand 'Workspace'"},
    {{"workspace", "List"}, "unrecognized subcommand 'List'"},
    {{"workspace", "hist"}, "unrecognized subcommand 'hist'"},
    {{"notification", "mark"}, "unrecognized subcommand 'mark'"},
    {{"sandbox", "list"}, "unrecognized subcommand 'list'"},
    {{"browser", "get-accessibility", "P"}, "unrecognized subcommand 'get-accessibility'"},
    {{"workspace", "select"}, "INDEX is required"},
    {{"workspace", "select", "-1"}, "unexpected argument '-1' found"},
    {{"workspace", "select", "2.0"}, "invalid value '2.0' for '<INDEX>': invalid digit found in string"},
    {{"workspace", "select", ""}, "invalid value '' for '<INDEX>': cannot parse integer from empty string"},
    {{"workspace", "select", " 2"}, "invalid value ' 2' for '<INDEX>': invalid digit found in string"},
    {{"workspace", "select", "0x10"}, "invalid digit found in string"},
    {{"workspace", "select", "18446744073709551616"}, "number too large to fit in target type"},
    {{"workspace", "rename", "-T"}, "unexpected argument '-T' found"},
    {{"workspace", "rename", "-5"}, "unexpected argument '-5' found"},
    {{"workspace", "close", "-i", "a", "--id", "b"}, "the argument '--id <ID>' cannot be used more than once"},
    {{"workspace", "close", "--id"}, "a value is required for '--id <ID>' but none was supplied"},
    {{"workspace", "create", "--title", "--cwd", "x"}, "a value is required for '--title <TITLE>' but none was supplied"},
    {{"workspace", "history", "x"}, "not expected: x"},
    {{"workspace", "reopen"}, "ID is required"},
    {{"surface", "focus"}, "DIRECTION is required"},
    {{"surface", "close", "-i", "x"}, "unexpected argument '-i' found"},
    {{"notification", "list", "-l", "-5"}, "unexpected argument '-5' found"},
    {{"notification", "list", "--limit=-5"}, "invalid value '-5' for '--limit <LIMIT>': invalid digit found in string"},
    {{"notification", "list", "-l", "five"}, "invalid value 'five' for '--limit <LIMIT>'"},
    {{"notification", "send", "T"}, "BODY is required"},
    {{"notification", "send", "T", "B", "C"}, "not expected: C"},
    {{"sidebar", "set-status", "L", "V", "-s", "a", "--style", "b"}, "the argument '--style <STYLE>' cannot be used more than once"},
    {{"sandbox", "allow", "p", "--read-only=true"}, "unexpected value 'true' for '--read-only' found"},
    {{"sandbox", "allow", "p", "--read-only", "--read-only"}, "the argument '--read-only' cannot be used more than once"},
    {{"sandbox", "allow", "p", "-r"}, "unexpected argument '-r' found"},
    {{"sandbox", "deny"}, "PATH is required"},
    {{"browser", "navigate", "P"}, "URL is required"},
    {{"browser", "type-text", "P", "S", "T", "X"}, "not expected: X"},
    {{"browser", "screenshot", "x"}, "not expected: x"},
    {{"terminal", "screenshot", "--full-page"}, "unexpected argument '--full-page' found"},
    {{"audit", "list", "-l", "-1"}, "unexpected argument '-1' found"},
    {{"audit", "list", "--limit=-1"}, "invalid value '-1' for '--limit <LIMIT>'"},
    {{"audit", "set-policy"}, "ACTION is required"},
    {{"audit", "clear", "x"}, "not expected: x"},
    {{"queue", "submit"}, "FILE is required"},
    {{"queue", "submit", "f", "-p", "-5"}, "unexpected argument '-5' found"},
    {{"queue", "submit", "f", "-p", "2147483648"}, "2147483648 is not in -2147483648..=2147483647"},
    {{"queue", "submit", "f", "-p=-2147483649"}, "-2147483649 is not in -2147483648..=2147483647"},
    {{"queue", "submit", "f", "-p", "9223372036854775808"}, "number too large to fit in target type"},
    {{"queue", "submit", "f", "-p", "-"}, "invalid value '-' for '--priority <PRIORITY>': invalid digit found in string"},
    {{"queue", "list", "-w", "x"}, "unexpected argument '-w' found"},
    {{"queue", "status"}, "ID is required"},
    {{"system", "version", "x"}, "not expected: x"},
    {{"workspace", "list", "--socket", "x"}, "unexpected argument '--socket' found"},
    {{"workspace", "-V"}, "unexpected argument '-V' found"},
    {{"ping", "x"}, "not expected: x"},
    {{"workspace", "rename", "\xff"}, "invalid UTF-8 was detected in one or more arguments"},
    {{"--socket", "a", "--socket", "b", "ping"}, "the argument '--socket <SOCKET>' cannot be used more than once"},
};

// One command line that prints help or the version instead of contacting the server.
struct Help {
    std::vector<std::string> args;
    // Searched for anywhere in the output; a row that ends in a line feed also pins where that
    // line ends.
    std::string page;  // a part of what standard output shows
};

// Help can be asked for by flag or by the word "help", placed before or after a group name. It
// takes precedence over missing arguments: `workspace select --help` succeeds without an INDEX.
// The word counts as help only where a command word is expected, since `workspace rename help` in
// the accepted rows sends "help" as the title. The version text appears in two rows and again in
// the test that uses them, so these must change together.
const Help kHelp[] = {
    {{"--help"}, "Usage: kessa [OPTIONS] SUBCOMMAND"},
    {{"-h"}, "Control a running kessa instance via socket API"},
    {{"help"}, "Check if kessa is running"},
    {{"help", "workspace"}, "Usage: kessa workspace [OPTIONS] SUBCOMMAND"},
    {{"workspace", "help"}, "Reopen a recently closed workspace"},
    {{"workspace", "help", "select"}, "Usage: kessa workspace select [OPTIONS] INDEX"},
    {{"workspace", "select", "--help"}, "Workspace index (0-based)"},
    {{"notification", "list", "-h"}, "Limit the number of results [default: 20]"},
    {{"queue", "submit", "--help"}, "-d,--depends-on DEPENDS_ON"},
    // No workspace is made for a task: it runs in a folder of the queue's.
    {{"queue", "submit", "-h"},
     "-w,--workspace WORKSPACE    Workspace ID to file the task under (the active one if not given); it runs in the "
     "queue's folder, not the workspace's\n"},
    {{"browser", "screenshot", "--help"}, "--full-page"},
    {{"-V"}, "kessa 0.1.0-beta.21\n"},
    {{"--version"}, "kessa 0.1.0-beta.21\n"},
};

// Formats a command line for failure messages. Each word is quoted so that empty words and spaces
// remain visible: workspace, rename and "" give kessa 'workspace' 'rename' ''. Quotes inside a
// word are not escaped, so the result is for reading and not for pasting into a shell.
std::string shown(const std::vector<std::string>& args) {
    std::string out = "kessa";
    for (const auto& a : args) out += " '" + a + "'";
    return out;
}

// Adds nothing to the fixture but a suite name. Each test gets a new fixture object, so its server
// starts with an empty record of connections.
class Grammar : public ClientTest {};

}  // namespace

// Runs the whole table first and compares afterwards. The calls run one after another and the
// server handles one connection at a time, so the recorded order is the table order.
TEST_F(Grammar, EachAcceptedLineSendsItsRequest) {
    for (const auto& c : kAccepted) {
        Outcome r = kessa(c.args, {}, c.input);
        // The fake server's default reply is a successful result, so a status other than 0 points
        // to the client. A failed expectation does not end the loop, and the remaining rows still
        // run.
        EXPECT_EQ(r.status, 0) << shown(c.args) << "\n" << r.err;
    }
    // Waits for the server to finish the connections made so far; the last client may exit before
    // its bytes have been recorded.
    auto received = server.received();
    // Has to stop the test on a mismatch: one missing or extra connection would shift the later
    // pairs, and with too many connections the loop would read past the end of the table.
    ASSERT_EQ(received.size(), std::size(kAccepted));
    for (std::size_t i = 0; i < received.size(); ++i)
        EXPECT_EQ(received[i], request_line(kAccepted[i].method, kAccepted[i].params)) << shown(kAccepted[i].args);
}

// Each row runs with KESSA_SOCKET_PATH naming a server that is listening, so an empty record shows
// that no connection was attempted rather than that one failed.
TEST_F(Grammar, RefusedLinesEndWithStatusTwoBeforeAnyConnection) {
    for (const auto& c : kRefused) {
        Outcome r = kessa(c.args);
        // Status 2 is kept for a command line that cannot be accepted; the time limit and reply
        // size failures in the bounds tests end with 1.
        EXPECT_EQ(r.status, 2) << shown(c.args);
        // A script that reads standard output must not mistake a refusal for a result.
        EXPECT_EQ(r.out, "") << shown(c.args);
        EXPECT_NE(r.err.find(c.report), std::string::npos) << shown(c.args) << "\n" << r.err;
    }
    // One check after the loop covers the whole table, since a connection from any row would leave
    // an entry here.
    EXPECT_TRUE(server.received().empty());
}

// Help that was asked for is a result: status 0, on standard output, with nothing on standard
// error. Refusals use the opposite stream.
TEST_F(Grammar, HelpAndVersionGoToStandardOutput) {
    for (const auto& c : kHelp) {
        Outcome r = kessa(c.args);
        EXPECT_EQ(r.status, 0) << shown(c.args);
        EXPECT_EQ(r.err, "") << shown(c.args);
        EXPECT_NE(r.out.find(c.page), std::string::npos) << shown(c.args) << "\n" << r.out;
    }
    // The table looks only for a part of the page. This compares the entire output, so the version
    // must be the single line printed.
    EXPECT_EQ(kessa({"--version"}).out, "kessa 0.1.0-beta.21\n");
    EXPECT_TRUE(server.received().empty());
}

TEST_F(Grammar, NothingAfterTheProgramNameShowsTheTopHelpOnStandardError) {
    // Calls run_kessa directly because the fixture's kessa() would add KESSA_SOCKET_PATH. The
    // process gets just HOME and PATH, so neither an argument nor the environment names a socket.
    Outcome bare = run_kessa({}, dir.path());
    EXPECT_EQ(bare.status, 2);
    EXPECT_EQ(bare.out, "");
    // This heading belongs to the full help page, which tells this case from the short refusal
    // below; the status is 2 in both.
    EXPECT_NE(bare.err.find("Subcommands:"), std::string::npos) << bare.err;

    // With a socket from the environment the missing command word is a plain refusal.
    Outcome with_socket = kessa({});
    // The outcome matches the `--socket x` row of the refused table: naming a socket by variable
    // or by option leads to the same report when no command follows.
    EXPECT_EQ(with_socket.status, 2);
    EXPECT_NE(with_socket.err.find("A subcommand is required"), std::string::npos) << with_socket.err;
}

// Compares the complete error text, where the refused table looks only for a phrase. A lost usage
// line, a wrong argument name in it or extra output would show up here.
TEST_F(Grammar, ARefusalShowsTheWholeUsageOfTheCommand) {
    // A call builds only the command it names; a refusal still reads as the whole grammar's.
    auto page = [](const std::string& error, const std::string& usage) {
        // Builds the three blocks of a refusal, separated by blank lines: the error, the usage and
        // the hint. For `ping extra` the middle block is "Usage: kessa ping [OPTIONS]".
        return "error: " + error + "\n\nUsage: kessa " + usage + "\n\nFor more information, try '--help'.\n";
    };
    // The rows cover a bad value, a surplus word and a repeated option, for commands with and
    // without a positional argument. Ping is included because it stands outside the groups, so its
    // usage has one command word instead of two.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"workspace", "select", "x"},
         page("invalid value 'x' for '<INDEX>': invalid digit found in string", "workspace select [OPTIONS] INDEX")},
        {{"workspace", "select", "1", "2"},
         page("The following argument was not expected: 2", "workspace select [OPTIONS] INDEX")},
        {{"notification", "list", "-l", "1", "-l", "2"},
         page("the argument '--limit <LIMIT>' cannot be used more than once", "notification list [OPTIONS]")},
        {{"ping", "extra"}, page("The following argument was not expected: extra", "ping [OPTIONS]")},
    };
    for (const auto& c : cases) {
        Outcome r = kessa(c.args);
        EXPECT_EQ(r.status, 2) << shown(c.args);
        EXPECT_EQ(r.err, c.err) << shown(c.args);
    }
    // Building only the named command must not let a refused line get as far as the socket.
    EXPECT_TRUE(server.received().empty());
}
