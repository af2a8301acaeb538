#include <gtest/gtest.h>

#include <fstream>

#include "kessa/app/oversight/prompt_scanner.hpp"
#include "temp_home.hpp"

using kessa::app::oversight::PromptScanner;
using Record = PromptScanner::PromptRecord;
namespace fs = std::filesystem;

namespace {

std::string userLine(const std::string& uuid, const std::string& content) {
    return R"({"type":"user","uuid":")" + uuid + R"(","timestamp":"2026-03-07T10:00:00Z","sessionId":"S","message":{"role":"user","content":)" +
           content + "}}";
}
std::string assistantLine(const std::string& uuid, const std::string& blocks) {
    return R"({"type":"assistant","uuid":")" + uuid +
           R"(","timestamp":"2026-03-07T10:00:01Z","sessionId":"S","message":{"role":"assistant","content":[)" + blocks +
           "]}}";
}
std::vector<Record> parse(const std::string& line) {
    std::vector<Record> out;
    PromptScanner::parsePromptLine(line, out);
    return out;
}
std::vector<std::string> texts(const std::vector<Record>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.role + "|" + r.uuid + "|" + r.text);
    return out;
}

}  // namespace

TEST(PromptScanner, LinesToRecords) {
    const std::string longCommand(100, 'x');
    struct Case {
        std::string line;
        std::vector<std::string> expected;
    } cases[] = {
        {userLine("u1", R"("fix the bug")"), {"user|u1|fix the bug"}},
        {userLine("u2", R"([{"type":"text","text":"a"},{"type":"image"},{"type":"text","text":"b"}])"), {"user|u2|a\nb"}},
        {userLine("u3", R"("  <command-name>/clear</command-name>")"), {}},
        {userLine("u4", R"([{"type":"tool_result","content":"ok"}])"), {}},
        {userLine("u5", R"("")"), {}},
        {R"({"type":"user","uuid":"u6","message":{"role":"assistant","content":"x"}})", {}},
        {R"({"type":"user","uuid":"u7"})", {}},
        {"not json", {}},
        {"{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"\xFF\"}}", {}},
        {assistantLine("a1", R"({"type":"tool_use","id":"t1","name":"Read","input":{"file_path":"/etc/hosts"}},)"
                             R"({"type":"text","text":"done"},)"
                             R"({"type":"tool_use","name":"Bash","input":{"command":")" + longCommand + R"("}})"),
         {"tool_use|t1|Read: /etc/hosts", "tool_use|a1|Bash: " + std::string(80, 'x'), "response|a1|done"}},
        {assistantLine("a2", R"({"type":"tool_use","id":"t2","name":"Edit"},{"type":"tool_use","id":"t3","name":"Grep","input":{"pattern":"x+"}},)"
                             R"({"type":"tool_use","id":"t4","name":"WebFetch","input":{}},{"type":"tool_use","id":"t5"})"),
         {"tool_use|t2|Edit: unknown", "tool_use|t3|Grep: x+", "tool_use|t4|Tool: WebFetch", "tool_use|t5|Tool: unknown"}},
        {assistantLine("a3", R"({"type":"text","text":"one"},{"type":"text","text":""},{"type":"text","text":"two"})"),
         {"response|a3|one\ntwo"}},
        {assistantLine("a4", R"({"type":"text","text":"x"},"stray")"), {}},  // not a list of objects
    };
    for (const auto& c : cases) EXPECT_EQ(texts(parse(c.line)), c.expected) << c.line;
    auto r = parse(userLine("u1", R"("hi")"));
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], (Record{"u1", "2026-03-07T10:00:00Z", "S", "hi", "user"}));
}

TEST(PromptScanner, Redaction) {
    const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";
    struct Case {
        std::string text, expected;
    } cases[] = {
        {"use sk_abcdefghijklmnopqrstuvwx now", "use [REDACTED_KEY] now"},
        {"aws AKIAABCDEFGHIJKLMNOP here", "aws [REDACTED_AWS_KEY] here"},
        {"password: \"0123456789abcdef0123456789abcdef\"", "[REDACTED_SECRET]\""},  // the whole match
        {"-----BEGIN RSA PRIVATE KEY-----\nMIIEow\n-----END RSA PRIVATE KEY-----\nafter", "[REDACTED_PRIVATE_KEY]\nafter"},
        {"cut -----BEGIN PRIVATE KEY-----\nMIIEv", "cut [REDACTED_PRIVATE_KEY]"},
        {"Authorization: Bearer abc.DEF-123_456~789/xyz=", "Authorization: Bearer [REDACTED_KEY]"},
        {"Bearer tokens are short-lived", "Bearer tokens are short-lived"},
        {"token " + jwt, "token [REDACTED_KEY]"},
        {"gh ghp_0123456789abcdefABCDEF0123456789abcd", "gh [REDACTED_KEY]"},
        {"k sk-ant-api03-abcdefghijklmnop-qrs", "k [REDACTED_KEY]"},
        {"slack xoxb-1234567890-abcdefghij", "slack [REDACTED_KEY]"},
        {"google AIzaSyA-1234567890abcdefghij", "google [REDACTED_KEY]"},
        {"nothing secret here", "nothing secret here"},
    };
    for (const auto& c : cases) EXPECT_EQ(PromptScanner::redact(c.text), c.expected) << c.text;
}

TEST(PromptScanner, RedactionReachesKeysFarIntoLongTexts) {
    const std::string key = "sk_Zq81Xw92Ve73Ur64Ts55Rp";
    // Past the point where one search ran out of steps; every later window is searched alike.
    for (std::size_t size : {std::size_t{4} << 20}) {
        std::string text;
        text.reserve(size + 64);
        while (text.size() < size) text += "The quick brown fox jumps over the lazy dog. ";
        text += "use " + key + " now";
        const std::string redacted = PromptScanner::redact(text);
        EXPECT_EQ(redacted.find("Zq81Xw92"), std::string::npos) << size;
        EXPECT_TRUE(redacted.ends_with("use [REDACTED_KEY] now")) << size;
        EXPECT_EQ(redacted.size(), text.size() - key.size() + std::string_view("[REDACTED_KEY]").size());
    }
}

namespace {

class Transcripts : public ::testing::Test {
protected:
    fs::path folder(const std::string& name) { return home.path() / ".claude/projects" / name; }
    void append(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::app | std::ios::binary) << text;
    }
    std::vector<std::string> scan() { return texts(PromptScanner::scanPrompts("/a/app", cursors, launch)); }

    testing_support::TempHome home;
    PromptScanner::Cursors cursors;
    kessa::base::Timestamp launch = kessa::base::Timestamp::min();
};

}  // namespace

TEST_F(Transcripts, FoldersOfTheDirectoryOnly) {
    append(folder("-a-app") / "s.jsonl", userLine("1", R"("one")") + "\n");
    append(folder("-a-app-web") / "s.jsonl", userLine("2", R"("two")") + "\n");
    append(folder("-a-application") / "s.jsonl", userLine("3", R"("three")") + "\n");
    append(folder("-a-app") / "notes.txt", userLine("4", R"("four")") + "\n");
    auto got = texts(PromptScanner::scanPrompts("/a/app"));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"user|1|one", "user|2|two"}));
}

// The folders claude makes for /home/jo.doe/my_app v2/caf\u00e9 and a folder below it, and those
// of the older name: all read, each once.
TEST_F(Transcripts, TheFoldersTheAgentWritesAndTheOlderNames) {
    append(folder("-home-jo-doe-my-app-v2-caf-") / "s.jsonl", userLine("1", R"("one")") + "\n");
    append(folder("-home-jo-doe-my-app-v2-caf--src") / "s.jsonl", userLine("2", R"("two")") + "\n");
    append(folder("-home-jo.doe-my_app v2-caf\u00e9") / "s.jsonl", userLine("3", R"("three")") + "\n");
    append(folder("-home-jo-doe-my-app-v3") / "s.jsonl", userLine("4", R"("four")") + "\n");
    auto got = texts(PromptScanner::scanPrompts("/home/jo.doe/my_app v2/caf\u00e9"));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"user|1|one", "user|2|two", "user|3|three"}));
}

TEST_F(Transcripts, ReadsOnlyWhatWasAddedAndEachLineOnce) {
    const fs::path file = folder("-a-app") / "s.jsonl";
    const std::string second = userLine("2", R"("two")");
    append(file, userLine("1", R"("one")") + "\n" + second.substr(0, 20));
    EXPECT_EQ(scan(), std::vector<std::string>{"user|1|one"});  // the unfinished line waits
    EXPECT_TRUE(scan().empty());
    append(file, second.substr(20) + "\n" + userLine("3", R"("three")") + "\n");
    EXPECT_EQ(scan(), (std::vector<std::string>{"user|2|two", "user|3|three"}));

    // Truncated and rewritten shorter: read again from the start.
    std::ofstream(file, std::ios::trunc) << userLine("4", R"("four")") << "\n";
    EXPECT_EQ(scan(), std::vector<std::string>{"user|4|four"});

    // Replaced by another file of any size: read from the start.
    const fs::path other = folder("-a-app") / "tmp";
    append(other, userLine("5", R"("five")") + "\n" + userLine("6", R"("six")") + "\n");
    fs::rename(other, file);
    EXPECT_EQ(scan(), (std::vector<std::string>{"user|5|five", "user|6|six"}));
    EXPECT_TRUE(scan().empty());
}

TEST_F(Transcripts, AFileOlderThanTheLaunchIsNotRead) {
    const fs::path old = folder("-a-app") / "old.jsonl";
    append(old, userLine("1", R"("before")") + "\n");
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(1));
    launch = kessa::base::now_utc();
    EXPECT_TRUE(scan().empty());
    append(old, userLine("2", R"("after")") + "\n");  // written to again after the launch
    EXPECT_EQ(scan(), std::vector<std::string>{"user|2|after"});
}

// A damaged line costs that line only: one over the 32 MiB bound, one that is not UTF-8 and one
// that is not JSON sit between good lines, and both good lines are read, now and when appended.
TEST_F(Transcripts, ADamagedLineIsSkippedAloneAndTheRestOfTheFileIsRead) {
    const fs::path file = folder("-a-app") / "s.jsonl";
    const std::string huge = userLine("big", "\"" + std::string((std::size_t{32} << 20) + 16, 'x') + "\"");
    append(file, userLine("1", R"("one")") + "\n" + huge + "\n" +
                     "{\"type\":\"user\",\"uuid\":\"bad\",\"message\":{\"role\":\"user\",\"content\":\"\xC3\x28\"}}\n" +
                     "{\"type\":\"user\",\n" + userLine("2", R"("two")") + "\n");
    EXPECT_EQ(scan(), (std::vector<std::string>{"user|1|one", "user|2|two"}));
    append(file, huge + "\n" + userLine("3", R"("three")") + "\n");
    EXPECT_EQ(scan(), std::vector<std::string>{"user|3|three"});
}
