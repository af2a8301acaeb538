// CoreBridge's audit day files and transcript prompt scan under a real main loop.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "controller_fixture.hpp"
#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/oversight/audit_day_files.hpp"
#include "kessa/base/file.hpp"

namespace controller_test {
namespace {
namespace fs = std::filesystem;

// The line feeds are dropped, and a file that is missing or empty gives no lines. A test can
// therefore count the events in a day file by the size of the result.
std::vector<std::string> fileLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Gives the tests short ways to record an event, run one scan and read back what it logged. The
// bridge has already recorded its own launch event when a test body starts, so counts of events
// begin at one.
class Oversight : public ControllerTest {
protected:
    // Worked out from the UTC clock at each call, so it names the day file current at that moment.
    fs::path today() const { return CoreBridge::auditFilePath(kessa::base::now_utc()); }
    void add(const std::string& type, AuditSeverityDTO severity = AuditSeverityDTO::info) {
        bridge->appendAuditEvent(makeAuditEvent(type, severity, "", std::nullopt, type));
    }
    // Runs one prompt scan to its completion on a real main loop.
    void scanOnce() {
        // The scan is started from an idle callback so that the loop is already running when
        // completion calls quit(). A quit before run() would be lost, and the loop would then wait
        // for the timeout.
        auto loop = Glib::MainLoop::create();
        bool done = false;
        Glib::signal_idle().connect_once([&] {
            bridge->scanSessionPromptsAsync([&] {
                done = true;
                loop->quit();
            });
        });
        // Ends the wait after 20 seconds if the completion never comes. Returning false removes
        // the timer once it has fired.
        auto giveUp = Glib::signal_timeout().connect_seconds([&] { loop->quit(); return false; }, 20);
        loop->run();
        // The timer's callback refers to this call's local loop, so it must not outlive the call
        // and fire in a later loop.
        giveUp.disconnect();
        ASSERT_TRUE(done) << "the prompt scan did not complete";
    }
    // `from` is a position in the in-memory list, taken as its size before the step under test. It
    // stays meaningful only while nothing has been dropped from the front of the list.
    std::vector<std::string> eventsSince(std::size_t from) const {
        std::vector<std::string> out;
        const auto& events = bridge->auditEvents();
        for (std::size_t i = from; i < events.size(); ++i)
            out.push_back(events[i].eventType + " " + std::string(toText(events[i].severity)) + " " + events[i].description);
        return out;
    }
};

}  // namespace

TEST_F(Oversight, FlushWritesEachEventOnceAndNothingWhenIdle) {
    onMainLoop([&] {
        bridge->flushAuditLog();
        auto lines = fileLines(today());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(R"("event_type":"AppLaunched")"), std::string::npos);
        // The metadata is itself JSON held as text inside the event's JSON, hence the escaped
        // quotes.
        EXPECT_NE(lines[0].find(R"("metadata":"{\"version\":\"0.1.0-beta.21\"}")"), std::string::npos);
        EXPECT_EQ(bridge->auditFlushedCount(), 1);

        // With the folder gone, a flush that wrote anything would have to bring it back, which
        // makes an idle flush visible.
        fs::remove_all(CoreBridge::auditLogDirectory());
        bridge->flushAuditLog();  // nothing new: no folder, no file
        EXPECT_FALSE(fs::exists(CoreBridge::auditLogDirectory()));

        // The launch event was flushed before its file was deleted and is not written again, so
        // the new day file has two lines although three events are in memory. Loading also gives
        // two, which shows that it reads the disk and not the list.
        add("A");
        add("B", AuditSeverityDTO::critical);
        bridge->flushAuditLog(true);
        EXPECT_EQ(fileLines(today()).size(), 2u);
        const auto back = bridge->loadAuditEvents(kessa::base::now_utc() - std::chrono::hours(1),
                                                  kessa::base::now_utc() + std::chrono::hours(1));
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0].eventType, "B");  // newest first
        EXPECT_EQ(back[0].severity, AuditSeverityDTO::critical);
    });
}

TEST_F(Oversight, ClearKeepsTheHistoryOnDiskAndRecordsTheClear) {
    onMainLoop([&] {
        // Puts the launch event on disk, so the clear meets one flushed and one unflushed event.
        // Together they are the 2 in the description below.
        bridge->flushAuditLog();
        add("Pending");  // not yet on disk when the user clears
        bridge->clearAuditLog();
        ASSERT_EQ(bridge->auditEvents().size(), 1u);
        const auto& cleared = bridge->auditEvents().front();
        EXPECT_EQ(cleared.eventType, "AuditLogCleared");
        EXPECT_EQ(cleared.severity, AuditSeverityDTO::critical);
        EXPECT_EQ(cleared.description, "Audit log cleared (2 events removed)");
        EXPECT_EQ(cleared.metadataJson, R"({"events_cleared":"2"})");
        // The count refers to the list as it now stands: its one event, the record of the clear,
        // has not been flushed yet.
        EXPECT_EQ(bridge->auditFlushedCount(), 0);
        bridge->flushAuditLog();
        // The lines are the launch event, Pending and the clear. Pending had left the in-memory
        // list before this flush, so its line shows that clearing does not lose events still
        // waiting to be written.
        auto lines = fileLines(today());
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_NE(lines[1].find(R"("event_type":"Pending")"), std::string::npos);
        EXPECT_NE(lines[2].find(R"("event_type":"AuditLogCleared")"), std::string::npos);
    });
}

namespace {

// `content` goes in as raw JSON, so a caller passes either a quoted string or an array of blocks.
// The far future time keeps the entry later than the bridge's launch, since older entries are not
// recorded.
std::string line(const std::string& type, const std::string& uuid, const std::string& content) {
    return R"({"type":")" + type + R"(","uuid":")" + uuid + R"(","timestamp":"2099-01-01T00:00:00Z","sessionId":"S",)" +
           R"("message":{"role":")" + type + R"(","content":)" + content + "}}\n";
}

class PromptScan : public Oversight {
protected:
    void SetUp() override {
        Oversight::SetUp();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        onMainLoop([&] { workspace = bridge->createWorkspace("w", "/a/app").id; });
        bridge->setOnSecurityAlert([this](AuditSeverityDTO s, const std::string& title, const std::string&) {
            // An alert comes between the events, so log it in the same list.
            alerts.push_back("alert " + std::string(toText(s)) + " " + title + " after " +
                             std::to_string(bridge->auditEvents().size()));
        });
        // The folder is the workspace's directory, /a/app, with its slashes turned into "-". That
        // is what ties the transcript to the workspace.
        transcript = home.path() / ".claude/projects/-a-app/s.jsonl";
        fs::create_directories(transcript.parent_path());
    }
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next scan starts.
    void append(const std::string& text) { std::ofstream(transcript, std::ios::app) << text; }

    std::string workspace;
    fs::path transcript;
    std::vector<std::string> alerts;
};

}  // namespace

TEST_F(PromptScan, RecordsEachNewLineOnceWithItsAlerts) {
    std::string old = line("user", "old", R"("from before the launch")");
    // Moves this entry to the year 2000, before the launch. It must leave no event although it is
    // new to the scanner.
    old.replace(old.find("2099"), 4, "2000");
    append(line("user", "u1", R"("my credit card is on file")") + old);
    std::size_t before = bridge->auditEvents().size();
    scanOnce();
    EXPECT_EQ(eventsSince(before),
              (std::vector<std::string>{"PiiLeaked Alert PII sent to model: PII keyword: credit card",
                                        "UserPrompt Info Claude prompt: my credit card is on file"}));
    // The list has grown by exactly one when the alert is raised: PiiLeaked is already in it and
    // the prompt's own event is not.
    EXPECT_EQ(alerts, std::vector<std::string>{"alert Alert PII Sent to AI Model after " + std::to_string(before + 1)});
    EXPECT_EQ(bridge->auditEvents()[before].workspaceId, workspace);
    EXPECT_EQ(bridge->auditEvents()[before].timestamp, "2099-01-01T00:00:00Z");

    before = bridge->auditEvents().size();
    // One line with four blocks gives six events in block order, because each of the two sensitive
    // paths adds an access event after the tool's own. The shell command naming the same key file
    // adds none. Those two access events bring the alerts from one to three.
    append(line("assistant", "a1",
                R"([{"type":"tool_use","id":"t1","name":"Read","input":{"file_path":"/home/u/.ssh/id_rsa"}},)"
                R"({"type":"tool_use","id":"t2","name":"Write","input":{"file_path":"/p/.env"}},)"
                R"({"type":"tool_use","id":"t3","name":"Bash","input":{"command":"cat ~/.ssh/id_rsa"}},)"
                R"({"type":"text","text":"use key_abcdefghijklmnopqrstuvwxyz"}])"));
    scanOnce();
    EXPECT_EQ(eventsSince(before),
              (std::vector<std::string>{"FileRead Info Read: /home/u/.ssh/id_rsa",
                                        "PrivateKeyAccess Critical Sensitive file accessed by tool: /home/u/.ssh/id_rsa",
                                        "FileWrite Warning Write: /p/.env",
                                        "SecretAccess Alert Sensitive file accessed by tool: /p/.env",
                                        "CommandExecuted Warning Bash: cat ~/.ssh/id_rsa",
                                        "AssistantResponse Info Claude: use [REDACTED_KEY]"}));
    EXPECT_EQ(alerts.size(), 3u);

    before = bridge->auditEvents().size();
    scanOnce();  // nothing new
    std::ofstream(transcript, std::ios::trunc) << line("user", "u1", R"("my credit card is on file")");
    scanOnce();  // rewritten: read again, and the id set keeps the record out
    EXPECT_EQ(eventsSince(before), std::vector<std::string>{});
}

TEST_F(PromptScan, TenThousandAndOneIdsRelogNothing) {
    std::string text;
    // The bound is inclusive: ids run from id0 to id10000, which is 10,001 lines and one more than
    // the list or the id set holds.
    for (int i = 0; i <= 10'000; ++i) text += line("user", "id" + std::to_string(i), R"("p)" + std::to_string(i) + "\"");
    append(text);
    scanOnce();
    // 10,001 prompts, one event each; the in-memory list keeps the last 10,000 events.
    EXPECT_EQ(bridge->auditEvents().back().description, "Claude prompt: p10000");
    // The same file rewritten (so read again from the start) logs nothing a second time, except
    // the one id dropped from the bounded set: the oldest, "id0".
    std::ofstream(transcript, std::ios::trunc) << text.substr(text.find("\n") + 1);
    // The list is already full, so its size would stay the same even if events were logged again.
    // The id of the last event is what would change.
    const auto count = bridge->auditEvents().size();
    const auto last = bridge->auditEvents().back().id;
    scanOnce();
    EXPECT_EQ(bridge->auditEvents().size(), count);
    EXPECT_EQ(bridge->auditEvents().back().id, last);
}

}  // namespace controller_test
