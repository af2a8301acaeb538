// What the client prints for each kind of reply, and the files it writes.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "client_fixture.hpp"
#include "kessa/base/base64.hpp"

using namespace client_testing;

namespace {

// Wraps one or more members in a full JSON-RPC reply line. The body comes without outer braces:
// "result":null becomes {"jsonrpc":"2.0","result":null,"id":1} and a line feed. An empty body
// would leave two commas in a row and no longer be valid JSON.
std::string reply(const std::string& body) { return R"({"jsonrpc":"2.0",)" + body + R"(,"id":1})" "\n"; }

// Reads in binary so that bytes compare exactly. A file that can't be opened gives an empty
// string, the same as an empty file, so compare the result with non-empty text or check existence
// separately.
std::string file_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Printed {
    std::vector<std::string> args;
    std::string reply;  // raw bytes the server answers with
    int status;
    std::string out, err;
};

const std::string kPingLine = request_line("ping", "{}");

// Rows pin down precedence as well as layout. An error beats a result for workspace list, yet
// queue submit prints a string entry_id even when an error stands beside it. A null or absent
// result prints nothing and exits 0, while ping says pong for whatever result it gets. Object keys
// come out sorted. Column numbers in parse errors count from 1: in the reply without a code,
// column 40 is the brace that closes the error object; in "not json", column 2 is where "no" stops
// matching "null".
const Printed kPrinted[] = {
    {{"workspace", "list"}, reply(R"("result":{"b":[1,{},[]],"a":"é","c":{"x":null}})"), 0,
     "{\n  \"a\": \"é\",\n  \"b\": [\n    1,\n    {},\n    []\n  ],\n  \"c\": {\n    \"x\": null\n  }\n}\n", ""},
    {{"workspace", "list"}, reply(R"("result":"text")"), 0, "\"text\"\n", ""},
    {{"workspace", "list"}, reply(R"("error":{"code":-32601,"message":"Method not found: workspace.list"})"), 1, "",
     "Error -32601: Method not found: workspace.list\n"},
    {{"workspace", "list"}, reply(R"("result":{"ok":true},"error":{"code":-32603,"message":"both"})"), 1, "",
     "Error -32603: both\n"},
    {{"workspace", "list"}, reply(R"("result":null)"), 0, "", ""},
    {{"workspace", "list"}, R"({"jsonrpc":"2.0","id":1})" "\n", 0, "", ""},
    {{"workspace", "list"}, "  \t{\"jsonrpc\":\"2.0\",\"result\":[],\"id\":1}\r\n", 0, "[]\n", ""},
    {{"workspace", "list"}, "", 1, "",
     "Error: Failed to connect to kessa: syntax error while parsing value - unexpected end of input; expected '[', "
     "'{', or a literal at line 1 column 0\n"},
    {{"workspace", "list"}, "not json\n", 1, "",
     "Error: Failed to connect to kessa: syntax error while parsing value - invalid literal at line 1 column 2\n"},
    {{"workspace", "list"}, reply(R"("error":{"message":"x"})"), 1, "",
     "Error: Failed to connect to kessa: missing field `code` at line 1 column 40\n"},
    {{"workspace", "list"}, "{\"jsonrpc\":\"2.0\",\"result\":\"\xff\"}\n", 1, "",
     "Error: Failed to connect to kessa: stream did not contain valid UTF-8\n"},
    {{"ping"}, reply(R"("result":{"pong":false})"), 0, "pong\n", ""},
    {{"ping"}, R"({"jsonrpc":"2.0","id":1})" "\n", 0, "pong\n", ""},
    {{"ping"}, reply(R"("error":{"code":-32603,"message":"Lock poisoned"})"), 1, "", "Error -32603: Lock poisoned\n"},
    {{"queue", "submit", "-"}, reply(R"("result":{"entry_id":"E1"})"), 0, "E1\n", ""},
    {{"queue", "submit", "-"}, reply(R"("result":{"entry_id":"E1"},"error":{"code":1,"message":"m"})"), 0, "E1\n", ""},
    {{"queue", "submit", "-"}, reply(R"("result":{"id":"E1","status":"queued"})"), 0,
     "{\n  \"id\": \"E1\",\n  \"status\": \"queued\"\n}\n", ""},
    {{"queue", "submit", "-"}, reply(R"("result":{"entry_id":7})"), 0, "{\n  \"entry_id\": 7\n}\n", ""},
    {{"terminal", "screenshot"}, reply(R"("result":{"image":"iVBORw=="})"), 0, "{\n  \"image\": \"iVBORw==\"\n}\n", ""},
    {{"audit", "export"}, reply(R"("result":[{"a":1}])"), 0, "[\n  {\n    \"a\": 1\n  }\n]\n", ""},
};

// Adds nothing to the shared fixture but a suite name; server, dir and kessa() come from
// ClientTest.
class Output : public ClientTest {};

}  // namespace

TEST_F(Output, EachReplyIsPrintedAsTheCommandSays) {
    for (const auto& c : kPrinted) {
        server.reply(c.reply);
        // The third argument is standard input. The rows that submit "-" need it non-blank, or the
        // client would stop with "Task content is empty" before asking the server.
        Outcome r = kessa(c.args, {}, "task");
        // The raw reply labels a failure because many rows share the same arguments.
        EXPECT_EQ(r.status, c.status) << c.reply;
        EXPECT_EQ(r.out, c.out) << c.reply;
        EXPECT_EQ(r.err, c.err) << c.reply;
    }
}

TEST_F(Output, ScreenshotFileHoldsTheDecodedBytes) {
    // The length is explicit because the ninth byte is zero: built from the bare literal, the
    // string would end after 8 bytes and the test would miss truncation at a zero byte.
    const std::string png("\x89PNG\r\n\x1a\n\0\xff", 10);
    const auto file = dir.path() / "shot.png";
    server.reply(reply(R"("result":{"image":")" + kessa::base::base64_encode(png) + R"(","width":2})"));
    Outcome r = kessa({"terminal", "screenshot", "-o", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Screenshot saved to " + file.string() + "\n");
    EXPECT_EQ(file_text(file), png);

    // The decoder is strict. "iVBORw" has 6 characters, not a multiple of 4. In "iVBORx==" the x
    // is symbol 49, binary 110001, whose low four bits carry no data before "==" and must be zero;
    // w, 48, passes. A null result is no failure, so it exits 0 in silence.
    struct Bad {
        std::string reply;
        int status;
        std::string err;
    } bad[] = {
        {reply(R"("result":{"image":"iVBORw"})"), 1, "Error: Base64 decode error: invalid length 6\n"},
        {reply(R"("result":{"image":"iVB ORw="})"), 1, "Error: Base64 decode error: invalid byte 0x20 at offset 3\n"},
        {reply(R"("result":{"image":"iVBORx=="})"), 1, "Error: Base64 decode error: invalid last symbol 0x78 at offset 5\n"},
        {reply(R"("result":{"picture":"iVBORw=="})"), 1, "Error: Missing image in response\n"},
        {reply(R"("result":{"image":5})"), 1, "Error: Missing image in response\n"},
        {reply(R"("result":"iVBORw==")"), 1, "Error: Missing image in response\n"},
        {reply(R"("error":{"code":-32603,"message":"No focused terminal"})"), 1, "Error -32603: No focused terminal\n"},
        {reply(R"("result":null)"), 0, ""},
    };
    // Every row shares this path, so a file wrongly left by one row also fails the rows after it.
    const auto none = dir.path() / "none.png";
    for (const auto& b : bad) {
        server.reply(b.reply);
        Outcome f = kessa({"terminal", "screenshot", "--output", none.string()});
        EXPECT_EQ(f.status, b.status) << b.reply;
        EXPECT_EQ(f.out, "") << b.reply;
        EXPECT_EQ(f.err, b.err) << b.reply;
        EXPECT_FALSE(std::filesystem::exists(none)) << b.reply;
    }

    server.reply(reply(R"("result":{"image":""})"));
    // The parent folder doesn't exist and the client is not expected to create it.
    Outcome unwritable = kessa({"terminal", "screenshot", "-o", (dir.path() / "no/such/dir/x.png").string()});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err, "Error: No such file or directory\n");
}

TEST_F(Output, ExportFileIsIndentedJsonWithoutFinalLineFeedAndPrivate) {
    const auto file = dir.path() / "audit.json";
    {
        std::ofstream old(file);
        old << "an older and much longer export that must disappear entirely";
    }
    // Removing the file makes the export create it, so the mode checked below is that of a new
    // file.
    std::filesystem::remove(file);
    server.reply(reply(R"("result":{"events":[{"type":"file_read"}],"count":1})"));
    Outcome r = kessa({"audit", "export", "-o", file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Audit log exported to " + file.string() + "\n");
    EXPECT_EQ(r.err, "");
    // Keys are sorted, so count precedes events although the server sent them the other way round.
    // On standard output the same layout ends with a line feed; in the file it does not.
    EXPECT_EQ(file_text(file), "{\n  \"count\": 1,\n  \"events\": [\n    {\n      \"type\": \"file_read\"\n    }\n  ]\n}");
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the owner may read or write. A plain create with mode 0666 under a umask of 022 would
    // show 0644 here.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // An existing file is replaced whole.
    server.reply(reply(R"("result":[])"));
    EXPECT_EQ(kessa({"audit", "export", "--output=" + file.string()}).status, 0);
    // The earlier export was far longer than two bytes, so any leftover tail would show.
    EXPECT_EQ(file_text(file), "[]");

    // Shared by the next two runs: neither a reply without a result nor an error may create the
    // file.
    const auto none = dir.path() / "none.json";
    server.reply(R"({"jsonrpc":"2.0","id":1})" "\n");
    Outcome empty = kessa({"audit", "export", "-o", none.string()});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out + empty.err, "");
    server.reply(reply(R"("error":{"code":-32603,"message":"denied"})"));
    Outcome error = kessa({"audit", "export", "-o", none.string()});
    EXPECT_EQ(error.status, 1);
    EXPECT_EQ(error.err, "Error -32603: denied\n");
    EXPECT_FALSE(std::filesystem::exists(none));
}

TEST_F(Output, SubmitReadsTheTaskBeforeConnecting) {
    const auto blank = dir.path() / "blank.txt";
    const auto task = dir.path() / "task.md";
    std::ofstream(blank) << "\n \t\n\n";
    std::ofstream(task) << "\n\nFix the build\n\n";
    // A lone 0xE9 at the end opens a three-byte UTF-8 sequence that never continues, so the text
    // is invalid. Each temporary stream closes at the end of its statement, which puts the bytes
    // on disk before the client runs.
    std::ofstream(dir.path() / "latin1.txt") << "caf\xe9";

    // Whitespace alone counts as empty. Errors from a task file name its path; the same UTF-8
    // error from standard input has none.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string err;
    } failures[] = {
        {{"queue", "submit", blank.string()}, "", "Error: Task content is empty\n"},
        {{"queue", "submit", "-"}, " \n\t ", "Error: Task content is empty\n"},
        {{"queue", "submit", (dir.path() / "missing.txt").string()}, "",
         "Error: Failed to read task file '" + (dir.path() / "missing.txt").string() + "': No such file or directory\n"},
        {{"queue", "submit", (dir.path() / "latin1.txt").string()}, "",
         "Error: Failed to read task file '" + (dir.path() / "latin1.txt").string() +
             "': stream did not contain valid UTF-8\n"},
        {{"queue", "submit", "-"}, "caf\xe9", "Error: stream did not contain valid UTF-8\n"},
    };
    for (const auto& f : failures) {
        Outcome r = kessa(f.args, {}, f.input);
        EXPECT_EQ(r.status, 1) << f.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, f.err);
    }
    // None of the five failed runs may have sent a request. The count of one further down relies
    // on this too.
    EXPECT_TRUE(server.received().empty());

    server.reply(reply(R"("result":{"entry_id":"E2"})"));
    Outcome r = kessa({"queue", "submit", task.string(), "-w", "W"});
    EXPECT_EQ(r.out, "E2\n");
    auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    // The blank check must not trim what is sent: the line feeds around the task survive. Options
    // that were not given still travel, as a null depends_on and priority 0.
    EXPECT_EQ(received[0], request_line("agent_queue.submit",
                                        R"({"content":"\n\nFix the build\n\n","depends_on":null,"priority":0,"workspace_id":"W"})"));
}

TEST_F(Output, AnExportOverAnExistingFileLeavesItPrivate) {
    // The export narrows whatever file it replaces; a screenshot keeps the mode the file had.
    struct Case {
        // Ends with "-o"; the loop appends the file path.
        std::vector<std::string> args;
        mode_t before;
        mode_t after;
    } cases[] = {
        {{"audit", "export", "-o"}, 0644, 0600},
        {{"audit", "export", "-o"}, 0666, 0600},
        {{"audit", "export", "-o"}, 0604, 0600},
        {{"audit", "export", "-o"}, 0700, 0600},
        {{"audit", "export", "-o"}, 0400, 0600},
        {{"terminal", "screenshot", "-o"}, 0644, 0644},
    };
    // One reply serves both commands: the export writes the whole result as JSON, the screenshot
    // decodes "aGk=" to "hi".
    server.reply(reply(R"("result":{"image":"aGk="})"));
    const auto file = dir.path() / "out";
    // Taken by value because the path is pushed onto args.
    for (auto c : cases) {
        {
            std::ofstream old(file);
            old << "an older and much longer file that must disappear entirely";
        }
        // Set by chmod because the umask would trim a mode given at creation. In the 0400 row an
        // ordinary user can't open the file for writing, so simply opening it in place would fail
        // there.
        ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
        c.args.push_back(file.string());
        Outcome r = kessa(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << " " << std::oct << c.before << "\n" << r.err;
        struct stat st{};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The wider mask also catches stray setuid, setgid and sticky bits.
        EXPECT_EQ(st.st_mode & 07777, c.after) << c.args[0] << " " << std::oct << c.before;
        EXPECT_EQ(file_text(file), c.args[0] == "audit" ? "{\n  \"image\": \"aGk=\"\n}" : "hi") << c.args[0];
        // Each row starts from a new file; a read-only one left by a failed row could block the
        // next write.
        std::filesystem::remove(file);
    }
}
