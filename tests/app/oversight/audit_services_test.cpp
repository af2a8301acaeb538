// The oversight services' audit day files and transcript prompt scan under a real main loop.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>

#include <sys/stat.h>
#include <thread>

#include "services_fixture.hpp"
#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/oversight/audit_day_files.hpp"
#include "kessa/app/oversight/queue_output_scanner.hpp"
#include "kessa/base/file.hpp"

namespace controller_test {
namespace {
namespace fs = std::filesystem;

// A file that does not exist gives an empty list, since the stream fails to open and the loop
// never runs. The newline ending the last record adds no empty entry, so the size equals the
// number of records.
std::vector<std::string> fileLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Helpers shared by the tests below. Events enter through the bridge's in-memory log, the services
// flush that log to the day file, and the tests compare the two sides.
class Oversight : public ServicesTest {
protected:
    fs::path today() const { return kessa::app::oversight::auditFilePath(kessa::app::oversight::localDay(kessa::base::now_utc())); }
    void add(const std::string& type, AuditSeverityDTO severity = AuditSeverityDTO::info) {
        bridge->appendAuditEvent(makeAuditEvent(type, severity, "", std::nullopt, type));
    }
    // Runs one prompt scan to its completion on a real main loop.
    void scanOnce() {
        auto loop = Glib::MainLoop::create();
        // Shared with the completion, which may still come after a give-up on a loaded machine.
        auto done = std::make_shared<bool>(false);
        // The scan starts from an idle handler, so it begins only once the loop is running. A
        // completion that came before run() would call quit() too early; run() would then not see
        // it and would wait for the give-up timer.
        Glib::signal_idle().connect_once([this, loop, done] {
            services->scanSessionPromptsAsync([loop, done] {
                *done = true;
                loop->quit();
            });
        });
        // Ends the wait after 60 seconds if the completion never comes. Returning false makes the
        // timer fire once.
        auto giveUp = Glib::signal_timeout().connect_seconds([loop] { loop->quit(); return false; }, 60);
        loop->run();
        giveUp.disconnect();
        // A fatal assertion in a helper returns from the helper alone, so the calling test goes on
        // and its own checks run as well.
        ASSERT_TRUE(*done) << "the prompt scan did not complete";
    }
    // Starts a flush and runs the loop until it and any flush asked for meanwhile have ended.
    void flushAndWait() {
        services->flushAuditLog();
        runLoopUntil([&] { return !services->auditFlushInFlight(); });
    }
    // Renders events as "type severity description", for example "FileWrite Warning Write:
    // /p/.env". The start index is a list size taken earlier, so it holds only while the log stays
    // below its cap: past that, each append drops the front event and shifts the rest.
    std::vector<std::string> eventsSince(std::size_t from) const {
        std::vector<std::string> out;
        const auto& events = bridge->auditLog().events();
        for (std::size_t i = from; i < events.size(); ++i)
            out.push_back(events[i].eventType + " " + std::string(toText(events[i].severity)) + " " + events[i].description);
        return out;
    }
};

}  // namespace

TEST_F(Oversight, FlushWritesEachEventOnceAndNothingWhenIdle) {
    onMainLoop([&] {
        flushAndWait();
        auto lines = fileLines(today());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(R"("event_type":"AppLaunched")"), std::string::npos);
        // The metadata is stored as a string that itself holds JSON, so its quotes appear escaped
        // in the raw line.
        EXPECT_NE(lines[0].find(R"("metadata":"{\"version\":\"0.1.0-beta.21\"}")"), std::string::npos);
        EXPECT_EQ(flushedCount(), 1);

        // With the folder gone, a flush that has nothing to write would betray itself by creating
        // it again.
        fs::remove_all(kessa::app::oversight::auditLogDirectory());
        services->flushAuditLog();  // nothing new: no folder, no file
        EXPECT_FALSE(fs::exists(kessa::app::oversight::auditLogDirectory()));

        add("A");
        add("B", AuditSeverityDTO::critical);
        services->flushAuditLog(true);
        // Two lines and not three: AppLaunched went with the deleted folder and counts as written,
        // so it is not written again.
        EXPECT_EQ(fileLines(today()).size(), 2u);
        const auto back = kessa::app::oversight::readAuditRange(kessa::app::oversight::auditLogDirectory(),
                                                                kessa::base::now_utc() - std::chrono::hours(1),
                                                                kessa::base::now_utc() + std::chrono::hours(1));
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0].eventType, "B");  // newest first
        EXPECT_EQ(back[0].severity, AuditSeverityDTO::critical);
    });
}

// Clearing empties memory, not the disk. The file must end with AppLaunched, Pending and the
// record of the clear, in that order, although the first two have already left the list.
TEST_F(Oversight, ClearKeepsTheHistoryOnDiskAndRecordsTheClear) {
    onMainLoop([&] {
        // Not waited for, so the clear below comes while this flush may still be under way.
        services->flushAuditLog();
        add("Pending");  // not yet on disk when the user clears
        bridge->clearAuditLog();
        ASSERT_EQ(bridge->auditLog().events().size(), 1u);
        const auto& cleared = bridge->auditLog().events().front();
        EXPECT_EQ(cleared.eventType, "AuditLogCleared");
        EXPECT_EQ(cleared.severity, AuditSeverityDTO::critical);
        // The two removed events are AppLaunched and Pending.
        EXPECT_EQ(cleared.description, "Audit log cleared (2 events removed)");
        EXPECT_EQ(cleared.metadataJson, R"({"events_cleared":"2"})");
        // The count describes the list now in memory. Its single event, the clear itself, is not
        // on disk yet, so the count starts again from zero.
        EXPECT_EQ(flushedCount(), 0);
        flushAndWait();
        auto lines = fileLines(today());
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_NE(lines[1].find(R"("event_type":"Pending")"), std::string::npos);
        EXPECT_NE(lines[2].find(R"("event_type":"AuditLogCleared")"), std::string::npos);
    });
}

// Mixes two background flushes with a synced one and adds an event before each, so every event has
// a different flush that could first pick it up. The file must still hold each one once, in the
// order they were added.
TEST_F(Oversight, FlushesWriteInOrderOnceAndTheSyncedOneWritesEverythingLeft) {
    onMainLoop([&] {
        add("E1");
        add("E2");
        services->flushAuditLog();  // on a worker
        add("E3");
        services->flushAuditLog();  // asked for while the first runs: it follows
        add("E4");
        services->flushAuditLog(true);  // quitting: whatever is in flight settles, the rest is written now
        const std::vector<std::string> expected{"AppLaunched", "E1", "E2", "E3", "E4"};
        auto types = [&] {
            std::vector<std::string> out;
            // Parsing each line on its own also shows that no record was torn or mixed with
            // another, because broken JSON would throw here.
            for (const auto& l : fileLines(today())) out.push_back(kessa::base::json::Json::parse(l)["event_type"]);
            return out;
        };
        // Checked straight after the synced call, without waiting on the loop: that call alone has
        // to leave the file complete.
        EXPECT_EQ(types(), expected);
        EXPECT_EQ(flushedCount(), 5);
        // The flushes started before land nothing a second time.
        add("E5");
        // Turns the loop, which gives completions left over from the earlier flushes their chance
        // to run. None of them may repeat a line, so only E5 is new.
        flushAndWait();
        auto more = expected;
        more.push_back("E5");
        EXPECT_EQ(types(), more);
    });
}

// The test asks for no flush until all 20,000 events are in. By then 10,001 of the 20,001,
// AppLaunched included, have left memory, and they must still turn up in the file in order.
TEST_F(Oversight, EventsPastTheCapReachTheDayFileBeforeTheyLeaveMemory) {
    onMainLoop([&] {
        for (int i = 0; i < 20'000; ++i) add("E" + std::to_string(i));
        EXPECT_EQ(bridge->auditLog().events().size(), 10'000u);
        flushAndWait();
        const auto lines = fileLines(today());
        ASSERT_EQ(lines.size(), 20'001u);
        EXPECT_NE(lines[0].find(R"("event_type":"AppLaunched")"), std::string::npos);
        EXPECT_NE(lines[1].find(R"("event_type":"E0")"), std::string::npos);
        EXPECT_NE(lines[20'000].find(R"("event_type":"E19999")"), std::string::npos);
        // The count covers only what memory still holds, so it is 10,000 and not the 20,001 lines
        // on disk.
        EXPECT_EQ(flushedCount(), 10'000);
    });
}

// The flushed count refers to the front of the list, so dropping the oldest event lowers it by one
// if that event was written: 5,000 becomes 4,999. With nothing written it stays at 0 and must not
// go negative.
TEST_F(Oversight, AuditCapDropsTheOldestAndKeepsTheFlushedCountHonest) {
    struct Case {
        std::int64_t flushedBefore, flushedAfter;
    };
    for (const auto& c : std::vector<Case>{{10'000, 9'999}, {0, 0}, {1, 0}, {5'000, 4'999}}) {
        onMainLoop([&] {
            auto fresh = testing_support::bridgeWithoutFacade();
            auto freshServices = Services::create(fresh);
            // The first `flushedBefore` events (AppLaunched among them) are written before the rest come.
            const auto flushAt = [&] {
                // Flushes at the moment the list reaches the wanted size. For 0 this never
                // matches, because the list already holds AppLaunched, so that case runs without a
                // flush.
                if (static_cast<std::int64_t>(fresh->auditLog().events().size()) == c.flushedBefore)
                    freshServices->flushAuditLog(true);
            };
            // Needed for the case of 1: the list has that size only before the first append.
            flushAt();
            // Starts at 1 because AppLaunched takes the first place; 9,999 more fill the list to
            // exactly 10,000 without dropping anything.
            for (int i = 1; i < 10'000; ++i) {
                fresh->appendAuditEvent(makeAuditEvent("E" + std::to_string(i), AuditSeverityDTO::info, "",
                                                       std::nullopt, "filler"));
                flushAt();
            }
            ASSERT_EQ(fresh->auditLog().events().size(), 10'000u);
            ASSERT_EQ(controller_test::flushedCount(*fresh, *freshServices), c.flushedBefore);

            fresh->appendAuditEvent(makeAuditEvent("Newest", AuditSeverityDTO::alert, "", std::nullopt, "last"));
            EXPECT_EQ(fresh->auditLog().events().size(), 10'000u);
            EXPECT_EQ(fresh->auditLog().events().front().eventType, "E1") << "AppLaunched, the oldest, was dropped";
            EXPECT_EQ(fresh->auditLog().events().back().eventType, "Newest");
            EXPECT_EQ(controller_test::flushedCount(*fresh, *freshServices), c.flushedAfter) << c.flushedBefore;
        });
    }
}

// One key path followed by 20,000 different ".env" paths. Findings of one type are listed up to
// 100 and the rest fold into a single event, so the flood cannot bury the key finding or the
// task's own event.
TEST_F(Oversight, AFloodOfFindingsFromOneTaskKeepsItsCriticalEventsOnDisk) {
    std::string log = "cat /home/u/.ssh/id_rsa ";
    for (int i = 0; i < 20'000; ++i) log += "/srv/p" + std::to_string(i) + "/.env ";
    const fs::path output = home.path() / "output.log";
    testing_support::write_file(output, log);
    onMainLoop([&] {
        kessa::app::oversight::scanOutputLogForSensitiveAccess(*bridge, output, "ENTRY-1");
        bridge->appendAuditEvent(makeAuditEvent("QueueTaskCompleted", AuditSeverityDTO::info, "", std::nullopt,
                                                "Queue task completed", {{"entry_id", "ENTRY-1"}}));
        flushAndWait();
    });
    std::size_t secrets = 0;
    std::vector<std::string> others, folded;
    for (const auto& l : fileLines(today())) {
        const auto event = kessa::base::json::Json::parse(l);
        const std::string type = event["event_type"];
        if (type != "SecretAccess") {
            others.push_back(type);
            continue;
        }
        ++secrets;
        // Parsed a second time because the metadata field is a string holding JSON. Its count is a
        // string too, and only the folded event has one.
        const auto metadata = kessa::base::json::Json::parse(event["metadata"].get<std::string>());
        if (metadata.contains("count")) folded.push_back(event["description"].get<std::string>() + " " + metadata["count"].get<std::string>());
    }
    EXPECT_EQ(others, (std::vector<std::string>{"AppLaunched", "PrivateKeyAccess", "QueueTaskCompleted"}));
    EXPECT_EQ(secrets, 101u);
    // Paths p0 to p99 are listed singly. The folded event names the next one, p100, and counts
    // 20,000 - 100 = 19,900 findings: the one it names and 19,899 more.
    EXPECT_EQ(folded, std::vector<std::string>{"Sensitive file referenced in queue output: /srv/p100/.env (and 19899 more like it) 19900"});
}

TEST_F(Oversight, ANonRegularEntryAtTodaysNameIsMovedAsideAndTheDayGoesOn) {
    // "make" puts the obstacle at the day file's path, and "isIt" recognises it later under its
    // new name. The checks use symlink_status, which looks at a link itself and not at its target.
    struct Case {
        std::string what;
        std::function<void(const fs::path&)> make;
        std::function<bool(const fs::path&)> isIt;
    };
    const fs::path elsewhere = home.path() / "elsewhere";
    const std::vector<Case> cases{
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }},
        {"link", [&](const fs::path& p) { fs::create_symlink(elsewhere, p); },
         [](const fs::path& p) { return fs::is_symlink(fs::symlink_status(p)); }},
        {"folder", [](const fs::path& p) { fs::create_directory(p); },
         [](const fs::path& p) { return fs::is_directory(fs::symlink_status(p)); }},
    };
    // The link's target is a real file with known content. If a flush followed the link, its lines
    // would land here, and the last check of the test would see more than "keep".
    testing_support::write_file(elsewhere, "keep");
    for (const auto& c : cases) {
        fs::remove_all(kessa::app::oversight::auditLogDirectory());
        fs::create_directories(kessa::app::oversight::auditLogDirectory());
        // The obstacle has to be in place before the flush. Opening a fifo for writing normally
        // blocks until a reader comes, so for that case the test also shows that the flush does
        // not hang.
        c.make(today());
        testing::internal::CaptureStderr();
        onMainLoop([&] {
            add("After" + c.what);
            flushAndWait();
        });
        const std::string log = testing::internal::GetCapturedStderr();
        // A link left in place would pass a check that follows links, since its target is a
        // regular file; symlink_status rules that out.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(today()))) << c.what;
        // Looks at the last line because events still pending from the start may be written ahead
        // of this one.
        EXPECT_NE(fileLines(today()).back().find("After" + c.what), std::string::npos) << c.what;
        // The moved entry is found by its prefix, as the end of its name is not fixed. Exactly one
        // must exist, and it must still be of its original kind, so it was neither deleted nor
        // replaced.
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(kessa::app::oversight::auditLogDirectory()))
            if (entry.path().filename().string().starts_with(today().filename().string() + ".blocked-"))
                aside.push_back(entry.path());
        ASSERT_EQ(aside.size(), 1u) << c.what;
        EXPECT_TRUE(c.isIt(aside[0])) << c.what;
        EXPECT_NE(log.find("kessa: moved aside " + today().filename().string()), std::string::npos) << log;
    }
    EXPECT_EQ(kessa::base::read_file(elsewhere).value(), "keep");
}

TEST_F(Oversight, AFailingFlushIsLoggedOnceAndItsRecoveryOnceAndNothingIsLost) {
    const fs::path dir = kessa::app::oversight::auditLogDirectory();
    fs::create_directories(dir.parent_path());
    // With a regular file where the folder should be, opening a path beneath it fails with "Not a
    // directory", the text the log check expects.
    testing_support::write_file(dir, "not a folder");  // every flush fails the same way
    testing::internal::CaptureStderr();
    onMainLoop([&] {
        for (int tick = 0; tick < 4; ++tick) {
            add("T" + std::to_string(tick));
            flushAndWait();
        }
        // Nothing counts as written after four failures, which is what keeps all the events due
        // for the next attempt.
        EXPECT_EQ(flushedCount(), 0);
        // Removing the file clears the cause, so the next flush can create the folder and write
        // the whole backlog.
        fs::remove(dir);
        flushAndWait();
    });
    const std::string log = testing::internal::GetCapturedStderr();
    auto count = [&](const std::string& text) {
        std::size_t n = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("kessa: cannot write the audit log " + today().string() + ": Not a directory"), 1u) << log;
    EXPECT_EQ(count("kessa: audit log written again: " + today().string()), 1u) << log;
    EXPECT_EQ(fileLines(today()).size(), 5u);  // AppLaunched and the four ticks, once each
}

// At exit there is no later flush to try again, so the synced one has to report how many events
// stay unwritten. Here they are two: AppLaunched and Last.
TEST_F(Oversight, TheSyncedFlushAtExitLogsWhatItCouldNotWrite) {
    const fs::path dir = kessa::app::oversight::auditLogDirectory();
    fs::create_directories(dir.parent_path());
    testing_support::write_file(dir, "not a folder");
    testing::internal::CaptureStderr();
    onMainLoop([&] {
        add("Last", AuditSeverityDTO::critical);
        services->flushAuditLog(true);
    });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("kessa: 2 audit events not written before exit to " + today().string() + ": Not a directory"),
              std::string::npos)
        << log;
}

namespace {

// Builds one transcript record, a JSON object on a line of its own. The content is spliced in as
// raw JSON, so a text must bring its own quotes, while a list of blocks goes in as it is. The year
// 2099 places the record after the launch, and "type" also serves as the message's role.
std::string line(const std::string& type, const std::string& uuid, const std::string& content) {
    return R"({"type":")" + type + R"(","uuid":")" + uuid + R"(","timestamp":"2099-01-01T00:00:00Z","sessionId":"S",)" +
           R"("message":{"role":")" + type + R"(","content":)" + content + "}}\n";
}

// Adds a workspace, a transcript belonging to it and a list of the alerts raised. Tests append
// records to the transcript, run a scan and compare the new events and alerts.
class PromptScan : public Oversight {
protected:
    void SetUp() override {
        Oversight::SetUp();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        onMainLoop([&] { workspace = bridge->createWorkspace("w", "/a/app").id; });
        services->setOnSecurityAlert([this](AuditSeverityDTO s, const std::string& title, const std::string&) {
            // An alert comes between the events, so log it in the same list.
            alerts.push_back("alert " + std::string(toText(s)) + " " + title + " after " +
                             std::to_string(bridge->auditLog().events().size()));
        });
        // The folder name "-a-app" is the workspace path "/a/app" with its slashes turned into
        // dashes, which is how the scan ties the transcript to the workspace.
        transcript = home.path() / ".claude/projects/-a-app/s.jsonl";
        fs::create_directories(transcript.parent_path());
    }
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before a scan reads it.
    void append(const std::string& text) { std::ofstream(transcript, std::ios::app) << text; }

    std::string workspace;
    fs::path transcript;
    std::vector<std::string> alerts;
};

}  // namespace

TEST_F(PromptScan, RecordsEachNewLineOnceWithItsAlerts) {
    std::string old = line("user", "old", R"("from before the launch")");
    // Moves this one record to the year 2000, before the launch. It must yield no event even
    // though its id is new.
    old.replace(old.find("2099"), 4, "2000");
    append(line("user", "u1", R"("my credit card is on file")") + old);
    std::size_t before = bridge->auditLog().events().size();
    scanOnce();
    EXPECT_EQ(eventsSince(before),
              (std::vector<std::string>{"PiiLeaked Alert PII sent to model: PII keyword: credit card",
                                        "UserPrompt Info Claude prompt: my credit card is on file"}));
    // One event more than before means that the alert came right after the PiiLeaked event and
    // ahead of the UserPrompt event.
    EXPECT_EQ(alerts, std::vector<std::string>{"alert Alert PII Sent to AI Model after " + std::to_string(before + 1)});
    EXPECT_EQ(bridge->auditLog().events()[before].workspaceId, workspace);
    // The event carries the transcript record's time, not the time of the scan.
    EXPECT_EQ(bridge->auditLog().events()[before].timestamp, "2099-01-01T00:00:00Z");

    before = bridge->auditLog().events().size();
    // One message with four blocks. Each tool use gives its own event, and a sensitive file path
    // adds a finding right behind it. The shell command gives just the command event, although it
    // names a key file.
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
    // The list runs over both scans: one alert from the first, then one each for the key file and
    // the ".env" file.
    EXPECT_EQ(alerts.size(), 3u);

    before = bridge->auditLog().events().size();
    scanOnce();  // nothing new
    std::ofstream(transcript, std::ios::trunc) << line("user", "u1", R"("my credit card is on file")");
    scanOnce();  // rewritten: read again, and the id set keeps the record out
    EXPECT_EQ(eventsSince(before), std::vector<std::string>{});
}

// The token sits behind more than 4 MiB of plain text, so redaction that looked only at the start
// of a prompt would miss it.
TEST_F(PromptScan, AKeyFarIntoALongPromptIsRedacted) {
    std::string prompt;
    while (prompt.size() < (std::size_t{4} << 20)) prompt += "please refactor the parser module again ";
    prompt += "with sk_Zq81Xw92Ve73Ur64Ts55Rp";
    // Plain quotes are enough to make this valid JSON, because the prompt contains no quote or
    // backslash.
    append(line("user", "long", "\"" + prompt + "\""));
    const std::size_t before = bridge->auditLog().events().size();
    scanOnce();
    ASSERT_EQ(bridge->auditLog().events().size(), before + 1);
    const auto& event = bridge->auditLog().events().back();
    EXPECT_EQ(event.eventType, "UserPrompt");
    // Looks for a piece from the middle of the token, so a partly masked one would be caught too.
    EXPECT_EQ(event.metadataJson.find("Zq81Xw92"), std::string::npos);
    // Finding the word before the marker shows that the end of the prompt was kept and redacted,
    // not cut off.
    EXPECT_NE(event.metadataJson.find("with [REDACTED_KEY]"), std::string::npos);
}

TEST_F(PromptScan, RepeatedFindingsOfOneScanFoldIntoOneEventWithTheirCount) {
    // 250 tool reads of one key file: the first 100 findings are listed with an alert each, the
    // other 150 become one event counting them; the tool events themselves are all kept.
    std::string text;
    // Every record has its own id, so none is skipped as already seen; only the path repeats.
    for (int i = 0; i < 250; ++i)
        text += line("assistant", "r" + std::to_string(i),
                     R"([{"type":"tool_use","id":"t)" + std::to_string(i) +
                         R"(","name":"Read","input":{"file_path":"/h/.ssh/id_rsa"}}])");
    append(text);
    const std::size_t before = bridge->auditLog().events().size();
    scanOnce();
    std::size_t reads = 0, keys = 0;
    // Points into the log's own list, which holds because nothing is appended while it is in use.
    const AuditEventInfoDTO* folded = nullptr;
    for (std::size_t i = before; i < bridge->auditLog().events().size(); ++i) {
        const auto& event = bridge->auditLog().events()[i];
        reads += event.eventType == "FileRead";
        if (event.eventType != "PrivateKeyAccess") continue;
        ++keys;
        if (event.description.find("more like it") != std::string::npos) folded = &event;
    }
    EXPECT_EQ(reads, 250u);
    EXPECT_EQ(keys, 101u);
    ASSERT_NE(folded, nullptr);
    // The folded event stands for 250 - 100 = 150 findings: the one it names and 149 more. That
    // makes 101 key events in all, while alerts stop at 100.
    EXPECT_EQ(folded->description, "Sensitive file accessed by tool: /h/.ssh/id_rsa (and 149 more like it)");
    EXPECT_NE(folded->metadataJson.find(R"("count":"150")"), std::string::npos) << folded->metadataJson;
    EXPECT_EQ(alerts.size(), 100u);
}

TEST_F(PromptScan, TenThousandAndOneIdsRelogNothing) {
    std::string text;
    // The bound is inclusive, so this writes 10,001 ids, one more than the set of seen ids keeps.
    for (int i = 0; i <= 10'000; ++i) text += line("user", "id" + std::to_string(i), R"("p)" + std::to_string(i) + "\"");
    append(text);
    scanOnce();
    // 10,001 prompts, one event each; the in-memory list keeps the last 10,000 events.
    EXPECT_EQ(bridge->auditLog().events().back().description, "Claude prompt: p10000");
    // The same file rewritten (so read again from the start) logs nothing a second time, except
    // the one id dropped from the bounded set: the oldest, "id0".
    std::ofstream(transcript, std::ios::trunc) << text.substr(text.find("\n") + 1);
    // The list is already at its cap, so its size would stay at 10,000 even if events were logged
    // again. The id of the newest event is the check that would change.
    const auto count = bridge->auditLog().events().size();
    const auto last = bridge->auditLog().events().back().id;
    scanOnce();
    EXPECT_EQ(bridge->auditLog().events().size(), count);
    EXPECT_EQ(bridge->auditLog().events().back().id, last);
}

}  // namespace controller_test
