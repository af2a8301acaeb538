// The agent queue's entries, their audit events and signals, and the history file.
#include <gtest/gtest.h>

#include "bridge_without_facade.hpp"
#include "controller_fixture.hpp"
#include "kessa/app/controller/stamps.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/json.hpp"
#include "kessa/base/utf8.hpp"
#include "stored_files.hpp"

namespace controller_test {
namespace {

using Json = kessa::base::json::Json;
using OrderedJson = kessa::base::json::OrderedJson;
using Status = QueueEntryStatusDTO;

// Drives the agent queue through CoreBridge on the main loop and checks what follows from an
// operation: the entry itself, the audit events, the signals gathered in `calls`, and the JSON
// history file. Entry, event and signal are there when the call returns, but history records are
// written off the loop, so a test waits for the writer before it reads the file. Events and
// records are mostly compared with a count taken just before the operation, and `calls` is cleared
// after the set-up steps. An ASSERT inside an onMainLoop lambda leaves the lambda, not the whole
// test.
std::filesystem::path historyFile() { return kessaFolder() / "queue_history.json"; }

class Queue : public ControllerTest {
protected:
    // Returns a copy, so the result does not depend on the queue staying unchanged. An unknown id
    // throws, which fails the test with the id in the message instead of reading through a null
    // pointer.
    QueueEntryInfoDTO entry(const std::string& id) {
        auto found = bridge->queue().find(id);
        if (!found) throw std::runtime_error("no entry " + id);
        return *found;
    }
    // Brings a submitted entry to `status` as the runner and the user do.
    void bringTo(const std::string& id, Status status) {
        // A submitted entry is queued already, so nothing is called. Cancelling has its own
        // operation; the other statuses are set directly, without passing through running first.
        if (status == Status::queued) return;
        if (status == Status::cancelled) bridge->queueCancel(id);
        else bridge->queueUpdateStatus(id, status, std::nullopt);
    }
    // Waits for pending writes first, so a record from an earlier step cannot turn up later and be
    // counted for the next one. A file that does not exist counts as no records.
    std::vector<Json> history() {
        bridge->waitForQueueHistory();
        if (!std::filesystem::exists(historyFile())) return {};
        return Json::parse(fileBytes(historyFile())).get<std::vector<Json>>();
    }
};

TEST_F(Queue, SubmitResolvesTheWorkspaceAndRecordsTheEvent) {
    onMainLoop([&] {
        const std::string bare = bridge->queueSubmit("", std::nullopt, 0);
        auto entry = copyOf(bridge->queue().find(bare));
        ASSERT_TRUE(entry.has_value());
        EXPECT_TRUE(isUpperUuid(entry->id));
        EXPECT_FALSE(entry->workspaceId.has_value()) << "none given, none active";
        EXPECT_EQ(entry->status, Status::queued);
        EXPECT_TRUE(isWholeSecondUtc(entry->createdAt));
        EXPECT_FALSE(entry->startedAt || entry->completedAt || entry->error || entry->model);
        const AuditEventInfoDTO& event = bridge->auditLog().events().back();
        EXPECT_EQ(event.eventType, "QueueTaskSubmitted");
        EXPECT_EQ(event.severity, AuditSeverityDTO::info);
        // The event spells a missing workspace as an empty string, while the entry itself holds no
        // value.
        EXPECT_EQ(event.workspaceId, "");
        EXPECT_FALSE(event.panelId.has_value());
        EXPECT_FALSE(event.agentName.has_value());
        EXPECT_EQ(event.description, "Queue task submitted");
        EXPECT_EQ(event.metadataJson, R"({"entry_id":")" + bare + R"(","content_preview":""})");

        auto ws = bridge->createWorkspace("w", "/w");
        // Drops the calls made so far, so that the two submits below are the only ones compared.
        calls->clear();
        const std::string low = bridge->queueSubmit("fix the build", std::nullopt, -5);
        const std::string high = bridge->queueSubmit("write docs", std::string("OTHER"), 9);
        EXPECT_EQ(bridge->queue().find(low)->workspaceId, ws.id) << "the active workspace";
        // A workspace id that is given is kept as it is, although no workspace with this id was
        // created here.
        EXPECT_EQ(bridge->queue().find(high)->workspaceId, "OTHER");
        EXPECT_EQ(bridge->auditLog().events().back().workspaceId, "OTHER");
        ASSERT_EQ(bridge->queue().entries().size(), 3u);
        EXPECT_EQ(bridge->queue().entries()[1].id, low) << "submission order, whatever the priority";
        EXPECT_EQ(bridge->queue().entries()[2].priority, 9);
        EXPECT_EQ(callTexts(), (std::vector<std::string>{"queue", "queue"})) << "a queue change, not a list change";
        // Each of the two submits adds one event. With n events before them, the first signal must
        // see n + 1 and the log ends at n + 2, hence size minus one; a signal sent ahead of its
        // event would have seen n.
        EXPECT_EQ((*calls)[0].auditCount, bridge->auditLog().events().size() - 1) << "the event comes before the signal";
    });
}

// A preview holds at most 100 characters as a reader counts them, not bytes or code points. A flag
// is 8 bytes, so 150 flags, 1,200 bytes, are cut to 800. A carriage return with its line feed
// counts as one.
TEST_F(Queue, PreviewsCountCharactersAsPeopleSeeThem) {
    const std::string flag = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";  // two regional indicators, one flag
    const std::string accented = "e\xCC\x81";                    // e and a combining accent
    auto times = [](const std::string& text, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += text;
        return out;
    };
    // The fourth row puts an accented letter in place 100: the cut must keep its combining accent
    // and drop the z, which leaves 99 + 3 = 102 bytes.
    const std::vector<std::pair<std::string, std::string>> rows{
        {times(flag, 150), times(flag, 100)},
        {times("\r\n", 150), times("\r\n", 100)},
        {times(accented, 101), times(accented, 100)},
        {times("a", 99) + accented + "z", times("a", 99) + accented},
        {"short", "short"},
    };
    onMainLoop([&] {
        for (const auto& [content, preview] : rows) {
            const std::string id = bridge->queueSubmit(content, std::nullopt, 0);
            const Json metadata = Json::parse(bridge->auditLog().events().back().metadataJson);
            EXPECT_EQ(metadata["content_preview"], preview);
            bridge->queueUpdateModel(id, "opus");
            // The event for the chosen model carries the same preview, cut by the same rule.
            EXPECT_EQ(Json::parse(bridge->auditLog().events().back().metadataJson)["content_preview"], preview);
        }
    });
}

// One operation on an entry that has been submitted (and brought to a status), with the calls,
// events and history records that must follow. What it does to the entry is the queue's own
// rule (agent_queue_test.cpp).
struct Transition {
    const char* name;
    // Reached through bringTo before anything is counted, so the events and records of getting
    // there are not part of the expectation.
    Status before;
    // Runs on the main loop with the bridge and the entry's id; a row may also check the
    // operation's own return value here.
    std::function<void(CoreBridge&, const std::string& id)> act;
    Status after;
    std::vector<std::string> events;  // added by the operation
    std::size_t historyRecords;       // added by the operation
};

TEST_F(Queue, Transitions) {
    // Builds the operation for a plain status change. It captures the status and the error by
    // value, because the returned function is run long after this call has ended.
    auto status = [](Status s, std::optional<std::string> error = std::nullopt) {
        return [s, error](CoreBridge& b, const std::string& id) { b.queueUpdateStatus(id, s, error); };
    };
    // Each row expects exactly one queue signal, even when running is set on a running entry.
    // Completed and failed add a history record, while pausing, cancelling and retrying add none.
    // An entry that failed and then completes gets a second record, not a changed first one.
    const std::vector<Transition> table{
        {"running", Status::queued, status(Status::running), Status::running, {}, 0},
        {"running twice", Status::running, status(Status::running), Status::running, {}, 0},
        {"a pause", Status::running, status(Status::pausedByUser, "why"), Status::pausedByUser, {}, 0},
        {"completed after a failure", Status::failed, status(Status::completed), Status::completed, {}, 1},
        {"failed", Status::queued, status(Status::failed, "Exit code 2"), Status::failed, {}, 1},
        {"cancelling a completed entry", Status::completed,
         [](CoreBridge& b, const std::string& id) { EXPECT_TRUE(b.queueCancel(id)); }, Status::cancelled,
         {"QueueTaskCancelled"}, 0},
        {"retrying a failed entry", Status::failed,
         [](CoreBridge& b, const std::string& id) { EXPECT_TRUE(b.queueRetry(id)); }, Status::queued, {}, 0},
        {"the model is recorded", Status::queued,
         [](CoreBridge& b, const std::string& id) { b.queueUpdateModel(id, "sonnet"); }, Status::queued,
         {"QueueModelSelected"}, 0},
    };
    for (const Transition& t : table) {
        SCOPED_TRACE(t.name);
        // Runs the fixture's set-up again for each row of the table, since they share one test
        // body.
        SetUp();
        onMainLoop([&] {
            auto ws = bridge->createWorkspace("w", "/w");
            const std::string id = bridge->queueSubmit("task", std::nullopt, 4);
            bringTo(id, t.before);
            const std::size_t events = bridge->auditLog().events().size();
            // history() waits for the writer, so this baseline includes the record made by
            // bringTo. For the row that completes after a failure it is 1, and 2 is expected
            // afterwards.
            const std::size_t records = history().size();
            // Comes after the set-up and both baselines, which leaves in `calls` just what the
            // operation causes.
            calls->clear();
            t.act(*bridge, id);
            EXPECT_EQ(entry(id).status, t.after);
            EXPECT_EQ(callTexts(), std::vector<std::string>{"queue"});
            // Collects the types of the events past the baseline, in order, so an extra event
            // fails the row as surely as a missing one.
            std::vector<std::string> added;
            for (std::size_t i = events; i < bridge->auditLog().events().size(); ++i)
                added.push_back(bridge->auditLog().events()[i].eventType);
            EXPECT_EQ(added, t.events);
            EXPECT_EQ(history().size(), records + t.historyRecords);
            if (!t.events.empty()) {
                const AuditEventInfoDTO& event = bridge->auditLog().events().back();
                // The two kinds of event differ in what they carry. A cancel leaves the workspace
                // empty and names just the entry, although this entry belongs to ws; a model
                // choice names the workspace and adds the model and the preview.
                if (t.events[0] == "QueueTaskCancelled") {
                    EXPECT_EQ(event.workspaceId, "");
                    EXPECT_EQ(event.description, "Queue task cancelled");
                    EXPECT_EQ(event.metadataJson, R"({"entry_id":")" + id + R"("})");
                } else {
                    EXPECT_EQ(event.workspaceId, ws.id);
                    EXPECT_EQ(event.description, "Claude Code selected model: sonnet");
                    EXPECT_EQ(event.metadataJson,
                              R"({"entry_id":")" + id + R"(","model":"sonnet","content_preview":"task"})");
                }
            }
        });
    }
}

// Queued, running and paused entries refuse to be dismissed; completed, failed and cancelled ones
// go. The return value, the lookup and the signal must all agree on which of the two happened.
TEST_F(Queue, DismissRemovesOnlyFinishedEntriesQuietly) {
    onMainLoop([&] {
        const std::vector<std::pair<Status, bool>> table{
            {Status::queued, false},      {Status::running, false}, {Status::pausedTokenLimit, false},
            {Status::pausedByUser, false}, {Status::completed, true}, {Status::failed, true},
            {Status::cancelled, true},
        };
        for (const auto& [status, removed] : table) {
            SCOPED_TRACE(std::string(toText(status)));
            // A second entry that must survive each round, to show that a dismissal takes the
            // named entry and not its neighbours.
            const std::string kept = bridge->queueSubmit("neighbour", std::nullopt, 0);
            const std::string id = bridge->queueSubmit("task", std::nullopt, 0);
            bringTo(id, status);
            // The rows share one bridge and leave entries behind, so events and records are
            // counted anew in each round.
            const std::size_t events = bridge->auditLog().events().size();
            const std::size_t records = history().size();
            calls->clear();
            EXPECT_EQ(bridge->queueDismiss(id), removed);
            EXPECT_EQ(bridge->queue().find(id) != nullptr, !removed);
            EXPECT_NE(bridge->queue().find(kept), nullptr);
            EXPECT_EQ(callTexts(), removed ? std::vector<std::string>{"queue"} : std::vector<std::string>{});
            EXPECT_EQ(bridge->auditLog().events().size(), events) << "no audit event, also not a cancel";
            EXPECT_EQ(history().size(), records);
        }
        calls->clear();
        // An unknown id is answered like an entry that may not go: false, and no signal.
        EXPECT_FALSE(bridge->queueDismiss("NOPE"));
        EXPECT_TRUE(calls->empty());
    });
}

TEST_F(Queue, UnknownIdsChangeNothingAndCallNobody) {
    onMainLoop([&] {
        bridge->queueSubmit("task", std::nullopt, 0);
        // A copy, so the status compared at the end is the one from before the calls.
        const auto before = bridge->queue().entries().front();
        const std::size_t events = bridge->auditLog().events().size();
        calls->clear();
        EXPECT_FALSE(bridge->queueCancel("NOPE"));
        EXPECT_FALSE(bridge->queueRetry("NOPE"));
        EXPECT_EQ(bridge->queue().find("NOPE"), nullptr);
        bridge->queueUpdateStatus("NOPE", Status::completed, std::nullopt);
        bridge->queueUpdateModel("NOPE", "opus");
        // Even an age limit of zero removes nothing here, because the one entry is still queued
        // and has not finished.
        bridge->queueRemoveStale(0);
        // Looking up an entry that exists must not signal either; reading is not a change.
        bridge->queue().find(before.id);
        EXPECT_TRUE(calls->empty());
        EXPECT_EQ(bridge->auditLog().events().size(), events);
        EXPECT_EQ(bridge->queue().entries().front().status, before.status);
        EXPECT_FALSE(std::filesystem::exists(historyFile()));
    });
}

// Which entries go is the queue's own rule (agent_queue_test.cpp); its subscribers hear of it
// only when something went.
TEST_F(Queue, RemoveStaleSignalsOnlyWhenSomethingWent) {
    onMainLoop([&] {
        const std::string running = bridge->queueSubmit("t", std::nullopt, 0);
        bridge->queueUpdateStatus(running, Status::running, std::nullopt);
        const std::string done = bridge->queueSubmit("t", std::nullopt, 0);
        bridge->queueUpdateStatus(done, Status::completed, std::nullopt);
        calls->clear();
        bridge->queueRemoveStale(3600);
        EXPECT_TRUE(calls->empty()) << "finished within the hour: nothing removed, nobody called";
        bridge->queueRemoveStale(-1);  // finished any time at all
        std::vector<std::string> left;
        for (const auto& e : bridge->queue().entries()) left.push_back(e.id);
        // The running entry stays even under the limit that takes any finished one.
        EXPECT_EQ(left, std::vector<std::string>{running});
        EXPECT_EQ(callTexts(), std::vector<std::string>{"queue"});
        calls->clear();
        // The same call again finds just the running entry, so the signal follows from a removal
        // and not from the call.
        bridge->queueRemoveStale(-1);
        EXPECT_TRUE(calls->empty()) << "nothing removed, nobody called";
    });
}

TEST_F(Queue, FinalStatusesAreAppendedToTheHistoryFile) {
    onMainLoop([&] {
        std::filesystem::remove_all(kessaFolder());  // the folder is made when missing
        const std::string first = bridge->queueSubmit("first \"task\"", std::nullopt, 3);
        bridge->queueUpdateStatus(first, Status::completed, std::nullopt);
        bridge->waitForQueueHistory();
        ASSERT_TRUE(std::filesystem::exists(historyFile()));
        // Both modes give access to the owner alone; the folder was removed above, so its mode is
        // set while the record is being written.
        EXPECT_EQ(modeOf(historyFile()), 0600u);
        EXPECT_EQ(modeOf(kessaFolder()), 0700u);
        EXPECT_EQ(folderNames(), std::vector<std::string>{"queue_history.json"}) << "no temporary file remains";

        // Parsed with the ordered type, because the order of the keys in the file is itself
        // checked below.
        const OrderedJson records = OrderedJson::parse(fileBytes(historyFile()));
        ASSERT_TRUE(records.is_array());
        ASSERT_EQ(records.size(), 1u);
        std::vector<std::string> keys;
        for (const auto& [key, value] : records[0].items()) keys.push_back(key);
        // Nine keys and no more: this entry has no workspace, start time, model or error, and such
        // fields are left out instead of being written as null.
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "content", "status", "createdAt", "priority", "inputTokens",
                                                  "outputTokens", "costUsd", "completedAt"}));
        EXPECT_EQ(records[0]["id"], first);
        EXPECT_EQ(records[0]["content"], "first \"task\"");
        EXPECT_EQ(records[0]["status"], "completed");
        EXPECT_EQ(records[0]["priority"], 3);
        EXPECT_EQ(records[0]["costUsd"], 0.0);
        // The file holds the same completion stamp as the entry in the queue.
        EXPECT_EQ(records[0]["completedAt"], bridge->queue().find(first)->completedAt);
        EXPECT_NE(fileBytes(historyFile()).find("\n  {\n    \"id\""), std::string::npos) << "pretty, one key a line";

        // The second entry is given everything the first one lacked: an active workspace, a start
        // by way of running, a model, and an error with the failure.
        bridge->createWorkspace("w", "/w");
        const std::string second = bridge->queueSubmit("second", std::nullopt, 0);
        bridge->queueUpdateStatus(second, Status::running, std::nullopt);
        bridge->queueUpdateModel(second, "opus");
        bridge->queueUpdateStatus(second, Status::failed, "Exit code 1");
        bridge->queueCancel(second);  // no record for a cancel
        bridge->waitForQueueHistory();
        const Json all = Json::parse(fileBytes(historyFile()));
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0]["id"], first) << "oldest first";
        // The entry was cancelled after it failed, yet its record still says failed: a cancel
        // neither adds a record nor rewrites one.
        EXPECT_EQ(all[1]["status"], "failed");
        EXPECT_EQ(all[1]["error"], "Exit code 1");
        EXPECT_EQ(all[1]["model"], "opus");
        EXPECT_TRUE(all[1].contains("workspaceId") && all[1].contains("startedAt"));
        // The nine keys of the first record plus workspaceId, startedAt, model and error.
        EXPECT_EQ(all[1].size(), 13u);
    });
}

TEST_F(Queue, ADamagedHistoryIsSetAsideBytesIntact) {
    // Each text fails in its own way: it does not parse, its top level is not an array, one
    // element is not an object, a string holds a byte that is not UTF-8, or it nests 5,000 levels
    // deep. One bad element is enough for the whole file to be set aside.
    const std::vector<std::pair<const char*, std::string>> damaged{
        {"not JSON", "[{\"id\":"},
        {"an object", R"({"id":"x"})"},
        {"an array with a number", R"([{"id":"x"}, 5])"},
        {"not UTF-8", "[{\"id\":\"\xff\"}]"},
        {"too deep", "[{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}]"},
    };
    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        // Each case gets a home of its own, set up before historyFile() is used, so the one copy
        // expected below can only come from this case.
        testing_support::TempHome caseHome;
        testing_support::write_file(historyFile(), bytes);
        onMainLoop([&] {
            // Created after the damaged file is in place, and used instead of the fixture's
            // bridge.
            auto fresh = testing_support::bridgeWithoutFacade();
            const std::string id = fresh->queueSubmit("t", std::nullopt, 0);
            // Capture starts after the submit and ends after the wait. The message comes with the
            // history write, so reading the log sooner could miss it.
            testing::internal::CaptureStderr();
            fresh->queueUpdateStatus(id, Status::completed, std::nullopt);
            fresh->waitForQueueHistory();
            const std::string log = testing::internal::GetCapturedStderr();
            const auto copies = damagedCopies("queue_history.json");
            ASSERT_EQ(copies.size(), 1u);
            // The copy must match byte for byte, including what could not be parsed.
            EXPECT_EQ(fileBytes(copies[0]), bytes);
            // The whole log is compared, so a second message would fail the case.
            EXPECT_EQ(log, "kessa: queue history " + historyFile().string() + " was damaged; its bytes are kept in " +
                               copies[0].string() + "\n");
            const Json records = Json::parse(fileBytes(historyFile()));
            ASSERT_EQ(records.size(), 1u) << "a new array holds the record";
            // The task that met the damage is not lost: its record is the first in the new file.
            EXPECT_EQ(records[0]["id"], id);
        });
    }
}

TEST_F(Queue, HistoryFailuresAreLoggedAndTheEntryChangeStands) {
    onMainLoop([&] {
        // Nothing can be copied from a folder: the record is not written, the folder stays.
        std::filesystem::create_directories(historyFile());
        // A folder now stands where the history file belongs, so the write for this task cannot
        // succeed.
        const std::string first = bridge->queueSubmit("t", std::nullopt, 0);
        testing::internal::CaptureStderr();
        bridge->queueUpdateStatus(first, Status::completed, std::nullopt);
        bridge->waitForQueueHistory();
        std::string log = testing::internal::GetCapturedStderr();
        // Finding the text at position 0 means the log starts with it. The reason in the brackets
        // comes from the system and is not compared; the id of the lost record is looked for
        // separately.
        EXPECT_EQ(log.rfind("kessa: queue history " + historyFile().string() + " is damaged and could not be set aside (", 0), 0u)
            << log;
        EXPECT_NE(log.find("the record of task " + first + " is not written"), std::string::npos);
        EXPECT_TRUE(std::filesystem::is_directory(historyFile()));
        // The queue keeps the new status although its record was lost, since the write happens
        // apart from the change.
        EXPECT_EQ(bridge->queue().find(first)->status, Status::completed);
        // Clears the path, so that completing the task again can write the file the second half
        // starts from.
        std::filesystem::remove(historyFile());

        // A write that fails before its rename leaves the old file and says so.
        bridge->queueUpdateStatus(first, Status::completed, std::nullopt);
        bridge->waitForQueueHistory();
        const std::string before = fileBytes(historyFile());
        const std::string second = bridge->queueSubmit("t2", std::nullopt, 0);
        {
            // Makes the step before the rename report a full disk. It is a local object in a block
            // of its own, so it covers just this one write; the wait has to stay inside the block,
            // or the write might run without it.
            kessa::base::BeforeReplaceHook failRename(
                [](const auto&, const auto&) { return std::make_error_code(std::errc::no_space_on_device); });
            testing::internal::CaptureStderr();
            bridge->queueUpdateStatus(second, Status::failed, "x");
            bridge->waitForQueueHistory();
            log = testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(log.rfind("kessa: failed to write queue history " + historyFile().string() + ": ", 0), 0u) << log;
        // The old history is whole after the failed write: the new text is not written over the
        // file in place.
        EXPECT_EQ(fileBytes(historyFile()), before);
        EXPECT_EQ(bridge->queue().find(second)->status, Status::failed);
        // The failed attempt must not leave its temporary file behind either.
        EXPECT_EQ(folderNames(), std::vector<std::string>{"queue_history.json"});
    });
}

// Records are written off the main loop in finishing order; the file keeps the newest 1,000, each
// with at most the first 64 KiB of its prompt, cut between characters.
TEST_F(Queue, HistoryIsWrittenOffTheLoopTrimmedAndCapped) {
    // Starts with the file exactly at its limit, so each new record must push out one old record.
    // The old records carry just an id and a content, which is enough for them to be kept.
    OrderedJson old = OrderedJson::array();
    for (int i = 0; i < 1000; ++i) old.push_back(OrderedJson{{"id", "old-" + std::to_string(i)}, {"content", "x"}});
    testing_support::write_file(historyFile(), old.dump(2));
    // The single leading byte shifts the two-byte characters to odd offsets, so the 64 KiB limit
    // falls in the middle of one. The prompt is 1 + 2 * 40,000 = 80,001 bytes long.
    std::string prompt = "a";
    for (int i = 0; i < 40'000; ++i) prompt += "\xC3\xA9";  // two bytes each: byte 65,536 ends one
    onMainLoop([&] {
        std::vector<std::string> ids;
        // Compares the text and not the pointer, and gives the long prompt to the middle task
        // alone.
        for (const char* content : {"first", "second", "third"})
            ids.push_back(bridge->queueSubmit(content == std::string("second") ? prompt : content, std::nullopt, 0));
        {
            // Holds history writes back, so the test decides when the first one finishes.
            HeldWrites held;
            bridge->queueUpdateStatus(ids[0], Status::completed, std::nullopt);
            // Makes sure that the first write has begun before the next two changes arrive;
            // without it they might be made before any write was in flight.
            held.waitUntilHeld(1);
            // The first write is still in flight: these return at once and wait their turn.
            bridge->queueUpdateStatus(ids[1], Status::failed, "Exit code 1");
            bridge->queueUpdateStatus(ids[2], Status::completed, std::nullopt);
            // The later records wait behind the first and have not begun writes of their own. Had
            // either change waited for its write, the loop would never have reached the release
            // below.
            EXPECT_EQ(held.held(), 1);
            // Has to come before the wait, which could not end while the first write is held.
            held.release();
            bridge->waitForQueueHistory();
        }
        const Json records = Json::parse(fileBytes(historyFile()));
        ASSERT_EQ(records.size(), 1000u);
        // 1,000 old records and 3 new ones make 1,003, so old-0 to old-2 are dropped and the new
        // ones take places 997 to 999.
        EXPECT_EQ(records[0]["id"], "old-3") << "the oldest go first";
        EXPECT_EQ(records[997]["id"], ids[0]) << "in finishing order";
        EXPECT_EQ(records[998]["id"], ids[1]);
        EXPECT_EQ(records[999]["id"], ids[2]);
        const std::string kept = records[998]["content"];
        // The limit is 65,536 bytes, but the character that starts at offset 65,535 would be split
        // there, so the cut moves back one byte: 1 + 2 * 32,767 = 65,535.
        EXPECT_EQ(kept.size(), 65'535u);
        EXPECT_EQ(kept, prompt.substr(0, kept.size()));
        EXPECT_TRUE(kessa::base::is_valid_utf8(kept));
        // A short prompt is stored whole, and the long one before it has no effect on it.
        EXPECT_EQ(records[999]["content"], "third");
        EXPECT_EQ(folderNames(), std::vector<std::string>{"queue_history.json"});
    });
}

}  // namespace
}  // namespace controller_test
