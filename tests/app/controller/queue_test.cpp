// The agent queue's entries, their audit events and delegate calls, and the history file.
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
using Access = CoreBridgeTestAccess;
using Status = QueueEntryStatusDTO;

std::filesystem::path historyFile() { return kessaFolder() / "queue_history.json"; }

std::string secondsAgo(int seconds) {
    return timestampText(kessa::base::now_utc() - std::chrono::seconds(seconds));
}

class Queue : public ControllerTest {
protected:
    QueueEntryInfoDTO& entry(const std::string& id) {
        for (auto& e : Access::queueEntries(*bridge))
            if (e.id == id) return e;
        throw std::runtime_error("no entry " + id);
    }
    std::vector<Json> history() {
        bridge->waitForQueueHistory();
        if (!std::filesystem::exists(historyFile())) return {};
        return Json::parse(fileBytes(historyFile())).get<std::vector<Json>>();
    }
};

TEST_F(Queue, SubmitResolvesTheWorkspaceAndRecordsTheEvent) {
    onMainLoop([&] {
        const std::string bare = bridge->queueSubmit("", std::nullopt, 0);
        auto entry = bridge->queueStatus(bare);
        ASSERT_TRUE(entry.has_value());
        EXPECT_TRUE(isUpperUuid(entry->id));
        EXPECT_FALSE(entry->workspaceId.has_value()) << "none given, none active";
        EXPECT_EQ(entry->status, Status::queued);
        EXPECT_TRUE(isWholeSecondUtc(entry->createdAt));
        EXPECT_FALSE(entry->startedAt || entry->completedAt || entry->error || entry->model);
        const AuditEventInfoDTO& event = bridge->auditEvents().back();
        EXPECT_EQ(event.eventType, "QueueTaskSubmitted");
        EXPECT_EQ(event.severity, AuditSeverityDTO::info);
        EXPECT_EQ(event.workspaceId, "");
        EXPECT_FALSE(event.panelId.has_value());
        EXPECT_FALSE(event.agentName.has_value());
        EXPECT_EQ(event.description, "Queue task submitted");
        EXPECT_EQ(event.metadataJson, R"({"entry_id":")" + bare + R"(","content_preview":""})");

        auto ws = bridge->createWorkspace("w", "/w");
        calls->clear();
        const std::string low = bridge->queueSubmit("fix the build", std::nullopt, -5);
        const std::string high = bridge->queueSubmit("write docs", std::string("OTHER"), 9);
        EXPECT_EQ(bridge->queueStatus(low)->workspaceId, ws.id) << "the active workspace";
        EXPECT_EQ(bridge->queueStatus(high)->workspaceId, "OTHER");
        EXPECT_EQ(bridge->auditEvents().back().workspaceId, "OTHER");
        ASSERT_EQ(bridge->queueEntries().size(), 3u);
        EXPECT_EQ(bridge->queueEntries()[1].id, low) << "submission order, whatever the priority";
        EXPECT_EQ(bridge->queueEntries()[2].priority, 9);
        EXPECT_EQ(callTexts(), (std::vector<std::string>{"workspaceListChanged", "workspaceListChanged"}));
        EXPECT_EQ((*calls)[0].auditCount, bridge->auditEvents().size() - 1) << "the event comes before the call";
    });
}

TEST_F(Queue, PreviewsCountCharactersAsPeopleSeeThem) {
    const std::string flag = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";  // two regional indicators, one flag
    const std::string accented = "e\xCC\x81";                    // e and a combining accent
    auto times = [](const std::string& text, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += text;
        return out;
    };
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
            const Json metadata = Json::parse(bridge->auditEvents().back().metadataJson);
            EXPECT_EQ(metadata["content_preview"], preview);
            bridge->queueUpdateModel(id, "opus");
            EXPECT_EQ(Json::parse(bridge->auditEvents().back().metadataJson)["content_preview"], preview);
        }
    });
}

// One operation on an entry that has been submitted (and prepared), with what must follow.
struct Transition {
    const char* name;
    std::function<void(QueueEntryInfoDTO&)> prepare;
    std::function<void(CoreBridge&, const std::string& id)> act;
    std::function<void(const QueueEntryInfoDTO&)> expect;
    std::vector<std::string> events;  // added by the operation
    std::size_t historyRecords;       // added by the operation
};

TEST_F(Queue, Transitions) {
    const std::string old = "2020-01-01T00:00:00Z";
    const std::vector<Transition> table{
        {"running sets the start", [](auto&) {},
         [](CoreBridge& b, const std::string& id) { b.queueUpdateStatus(id, Status::running, std::nullopt); },
         [](const QueueEntryInfoDTO& e) {
             EXPECT_EQ(e.status, Status::running);
             EXPECT_TRUE(e.startedAt && isWholeSecondUtc(*e.startedAt));
             EXPECT_FALSE(e.completedAt.has_value());
         },
         {}, 0},
        {"running twice keeps the first start", [&](QueueEntryInfoDTO& e) { e.startedAt = old; },
         [](CoreBridge& b, const std::string& id) { b.queueUpdateStatus(id, Status::running, std::nullopt); },
         [&](const QueueEntryInfoDTO& e) { EXPECT_EQ(e.startedAt, old); }, {}, 0},
        {"a pause keeps the times", [&](QueueEntryInfoDTO& e) { e.startedAt = old; },
         [](CoreBridge& b, const std::string& id) { b.queueUpdateStatus(id, Status::pausedByUser, "why"); },
         [&](const QueueEntryInfoDTO& e) {
             EXPECT_EQ(e.status, Status::pausedByUser);
             EXPECT_EQ(e.startedAt, old);
             EXPECT_FALSE(e.completedAt.has_value());
             EXPECT_EQ(e.error, "why");
         },
         {}, 0},
        {"completed without an error clears the old one",
         [&](QueueEntryInfoDTO& e) {
             e.error = "Exit code 1";
             e.startedAt = old;
         },
         [](CoreBridge& b, const std::string& id) { b.queueUpdateStatus(id, Status::completed, std::nullopt); },
         [&](const QueueEntryInfoDTO& e) {
             EXPECT_EQ(e.status, Status::completed);
             EXPECT_FALSE(e.error.has_value());
             EXPECT_EQ(e.startedAt, old);
             EXPECT_TRUE(e.completedAt && *e.completedAt != old);
         },
         {}, 1},
        {"failed records its error", [](auto&) {},
         [](CoreBridge& b, const std::string& id) { b.queueUpdateStatus(id, Status::failed, "Exit code 2"); },
         [](const QueueEntryInfoDTO& e) {
             EXPECT_EQ(e.status, Status::failed);
             EXPECT_EQ(e.error, "Exit code 2");
         },
         {}, 1},
        {"cancelling a completed entry",
         [&](QueueEntryInfoDTO& e) {
             e.status = Status::completed;
             e.completedAt = old;
             e.startedAt = old;
             e.error = "left over";
             e.model = "opus";
             e.inputTokens = 3;
         },
         [](CoreBridge& b, const std::string& id) { EXPECT_TRUE(b.queueCancel(id)); },
         [&](const QueueEntryInfoDTO& e) {
             EXPECT_EQ(e.status, Status::cancelled);
             EXPECT_TRUE(e.completedAt && *e.completedAt != old) << "a new finish time";
             EXPECT_FALSE(e.error.has_value());
             EXPECT_EQ(e.startedAt, old);
             EXPECT_EQ(e.model, "opus");
             EXPECT_EQ(e.inputTokens, 3u);
         },
         {"QueueTaskCancelled"}, 0},
        {"retrying a failed entry clears what the run left",
         [&](QueueEntryInfoDTO& e) {
             e.status = Status::failed;
             e.startedAt = e.completedAt = old;
             e.error = "Exit code 1";
             e.model = "opus";
             e.inputTokens = e.outputTokens = e.cacheReadTokens = e.cacheWriteTokens = 7;
             e.estimatedCostUsd = 1.5;
         },
         [](CoreBridge& b, const std::string& id) { EXPECT_TRUE(b.queueRetry(id)); },
         [](const QueueEntryInfoDTO& e) {
             EXPECT_EQ(e.status, Status::queued);
             EXPECT_FALSE(e.startedAt || e.completedAt || e.error || e.model);
             EXPECT_EQ(e.inputTokens + e.outputTokens + e.cacheReadTokens + e.cacheWriteTokens, 0u);
             EXPECT_EQ(e.estimatedCostUsd, 0);
             EXPECT_EQ(e.content, "task");
             EXPECT_EQ(e.priority, 4);
         },
         {}, 0},
        {"the model is recorded", [](auto&) {},
         [](CoreBridge& b, const std::string& id) { b.queueUpdateModel(id, "sonnet"); },
         [](const QueueEntryInfoDTO& e) { EXPECT_EQ(e.model, "sonnet"); }, {"QueueModelSelected"}, 0},
    };
    for (const Transition& t : table) {
        SCOPED_TRACE(t.name);
        SetUp();
        onMainLoop([&] {
            auto ws = bridge->createWorkspace("w", "/w");
            const std::string id = bridge->queueSubmit("task", std::nullopt, 4);
            t.prepare(entry(id));
            const std::size_t events = bridge->auditEvents().size();
            const std::size_t records = history().size();
            calls->clear();
            t.act(*bridge, id);
            t.expect(entry(id));
            EXPECT_EQ(callTexts(), std::vector<std::string>{"workspaceListChanged"});
            std::vector<std::string> added;
            for (std::size_t i = events; i < bridge->auditEvents().size(); ++i)
                added.push_back(bridge->auditEvents()[i].eventType);
            EXPECT_EQ(added, t.events);
            EXPECT_EQ(history().size(), records + t.historyRecords);
            if (!t.events.empty()) {
                const AuditEventInfoDTO& event = bridge->auditEvents().back();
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

TEST_F(Queue, DismissRemovesOnlyFinishedEntriesQuietly) {
    onMainLoop([&] {
        const std::vector<std::pair<Status, bool>> table{
            {Status::queued, false},      {Status::running, false}, {Status::pausedTokenLimit, false},
            {Status::pausedByUser, false}, {Status::completed, true}, {Status::failed, true},
            {Status::cancelled, true},
        };
        for (const auto& [status, removed] : table) {
            SCOPED_TRACE(std::string(toText(status)));
            const std::string kept = bridge->queueSubmit("neighbour", std::nullopt, 0);
            const std::string id = bridge->queueSubmit("task", std::nullopt, 0);
            entry(id).status = status;
            const std::size_t events = bridge->auditEvents().size();
            const std::size_t records = history().size();
            calls->clear();
            EXPECT_EQ(bridge->queueDismiss(id), removed);
            EXPECT_EQ(bridge->queueStatus(id).has_value(), !removed);
            EXPECT_TRUE(bridge->queueStatus(kept).has_value());
            EXPECT_EQ(callTexts(), removed ? std::vector<std::string>{"workspaceListChanged"} : std::vector<std::string>{});
            EXPECT_EQ(bridge->auditEvents().size(), events) << "no audit event, also not a cancel";
            EXPECT_EQ(history().size(), records);
        }
        calls->clear();
        EXPECT_FALSE(bridge->queueDismiss("NOPE"));
        EXPECT_TRUE(calls->empty());
    });
}

TEST_F(Queue, UnknownIdsChangeNothingAndCallNobody) {
    onMainLoop([&] {
        bridge->queueSubmit("task", std::nullopt, 0);
        const auto before = bridge->queueEntries().front();
        const std::size_t events = bridge->auditEvents().size();
        calls->clear();
        EXPECT_FALSE(bridge->queueCancel("NOPE"));
        EXPECT_FALSE(bridge->queueRetry("NOPE"));
        EXPECT_FALSE(bridge->queueStatus("NOPE").has_value());
        bridge->queueUpdateStatus("NOPE", Status::completed, std::nullopt);
        bridge->queueUpdateModel("NOPE", "opus");
        bridge->queueRemoveStale(0);
        bridge->queueStatus(before.id);
        EXPECT_TRUE(calls->empty());
        EXPECT_EQ(bridge->auditEvents().size(), events);
        EXPECT_EQ(bridge->queueEntries().front().status, before.status);
        EXPECT_FALSE(std::filesystem::exists(historyFile()));
    });
}

TEST_F(Queue, RemoveStaleDropsOnlyFinalEntriesFinishedLongEnoughAgo) {
    onMainLoop([&] {
        struct Row {
            Status status;
            std::optional<std::string> completedAt;
            bool stays;
        };
        const std::vector<Row> rows{
            {Status::completed, secondsAgo(4), true},   {Status::completed, secondsAgo(6), false},
            {Status::failed, secondsAgo(60), false},    {Status::cancelled, secondsAgo(60), false},
            {Status::queued, secondsAgo(3600), true},   {Status::running, secondsAgo(3600), true},
            {Status::completed, "yesterday", true},     {Status::cancelled, std::nullopt, true},
            {Status::completed, "2020-01-01T00:00:00.5+02:00", false},
        };
        std::vector<std::string> kept;
        for (const Row& row : rows) {
            const std::string id = bridge->queueSubmit("t", std::nullopt, 0);
            entry(id).status = row.status;
            entry(id).completedAt = row.completedAt;
            if (row.stays) kept.push_back(id);
        }
        calls->clear();
        bridge->queueRemoveStale(5);
        std::vector<std::string> left;
        for (const auto& e : bridge->queueEntries()) left.push_back(e.id);
        EXPECT_EQ(left, kept) << "in their order";
        EXPECT_EQ(callTexts(), std::vector<std::string>{"workspaceListChanged"});
        calls->clear();
        bridge->queueRemoveStale(5);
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
        EXPECT_EQ(modeOf(historyFile()), 0600u);
        EXPECT_EQ(modeOf(kessaFolder()), 0700u);
        EXPECT_EQ(folderNames(), std::vector<std::string>{"queue_history.json"}) << "no temporary file remains";

        const OrderedJson records = OrderedJson::parse(fileBytes(historyFile()));
        ASSERT_TRUE(records.is_array());
        ASSERT_EQ(records.size(), 1u);
        std::vector<std::string> keys;
        for (const auto& [key, value] : records[0].items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "content", "status", "createdAt", "priority", "inputTokens",
                                                  "outputTokens", "costUsd", "completedAt"}));
        EXPECT_EQ(records[0]["id"], first);
        EXPECT_EQ(records[0]["content"], "first \"task\"");
        EXPECT_EQ(records[0]["status"], "completed");
        EXPECT_EQ(records[0]["priority"], 3);
        EXPECT_EQ(records[0]["costUsd"], 0.0);
        EXPECT_EQ(records[0]["completedAt"], bridge->queueStatus(first)->completedAt);
        EXPECT_NE(fileBytes(historyFile()).find("\n  {\n    \"id\""), std::string::npos) << "pretty, one key a line";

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
        EXPECT_EQ(all[1]["status"], "failed");
        EXPECT_EQ(all[1]["error"], "Exit code 1");
        EXPECT_EQ(all[1]["model"], "opus");
        EXPECT_TRUE(all[1].contains("workspaceId") && all[1].contains("startedAt"));
        EXPECT_EQ(all[1].size(), 13u);
    });
}

TEST_F(Queue, ADamagedHistoryIsSetAsideBytesIntact) {
    const std::vector<std::pair<const char*, std::string>> damaged{
        {"not JSON", "[{\"id\":"},
        {"an object", R"({"id":"x"})"},
        {"an array with a number", R"([{"id":"x"}, 5])"},
        {"not UTF-8", "[{\"id\":\"\xff\"}]"},
        {"too deep", "[{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}]"},
    };
    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        testing_support::TempHome caseHome;
        testing_support::write_file(historyFile(), bytes);
        onMainLoop([&] {
            auto fresh = testing_support::bridgeWithoutFacade();
            const std::string id = fresh->queueSubmit("t", std::nullopt, 0);
            testing::internal::CaptureStderr();
            fresh->queueUpdateStatus(id, Status::completed, std::nullopt);
            fresh->waitForQueueHistory();
            const std::string log = testing::internal::GetCapturedStderr();
            const auto copies = damagedCopies("queue_history.json");
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_EQ(fileBytes(copies[0]), bytes);
            EXPECT_EQ(log, "kessa: queue history " + historyFile().string() + " was damaged; its bytes are kept in " +
                               copies[0].string() + "\n");
            const Json records = Json::parse(fileBytes(historyFile()));
            ASSERT_EQ(records.size(), 1u) << "a new array holds the record";
            EXPECT_EQ(records[0]["id"], id);
        });
    }
}

TEST_F(Queue, HistoryFailuresAreLoggedAndTheEntryChangeStands) {
    onMainLoop([&] {
        // Nothing can be copied from a folder: the record is not written, the folder stays.
        std::filesystem::create_directories(historyFile());
        const std::string first = bridge->queueSubmit("t", std::nullopt, 0);
        testing::internal::CaptureStderr();
        bridge->queueUpdateStatus(first, Status::completed, std::nullopt);
        bridge->waitForQueueHistory();
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.rfind("kessa: queue history " + historyFile().string() + " is damaged and could not be set aside (", 0), 0u)
            << log;
        EXPECT_NE(log.find("the record of task " + first + " is not written"), std::string::npos);
        EXPECT_TRUE(std::filesystem::is_directory(historyFile()));
        EXPECT_EQ(bridge->queueStatus(first)->status, Status::completed);
        std::filesystem::remove(historyFile());

        // A write that fails before its rename leaves the old file and says so.
        bridge->queueUpdateStatus(first, Status::completed, std::nullopt);
        bridge->waitForQueueHistory();
        const std::string before = fileBytes(historyFile());
        const std::string second = bridge->queueSubmit("t2", std::nullopt, 0);
        {
            kessa::base::BeforeReplaceHook failRename(
                [](const auto&, const auto&) { return std::make_error_code(std::errc::no_space_on_device); });
            testing::internal::CaptureStderr();
            bridge->queueUpdateStatus(second, Status::failed, "x");
            bridge->waitForQueueHistory();
            log = testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(log.rfind("kessa: failed to write queue history " + historyFile().string() + ": ", 0), 0u) << log;
        EXPECT_EQ(fileBytes(historyFile()), before);
        EXPECT_EQ(bridge->queueStatus(second)->status, Status::failed);
        EXPECT_EQ(folderNames(), std::vector<std::string>{"queue_history.json"});
    });
}

// Records are written off the main loop in finishing order; the file keeps the newest 1,000, each
// with at most the first 64 KiB of its prompt, cut between characters.
TEST_F(Queue, HistoryIsWrittenOffTheLoopTrimmedAndCapped) {
    OrderedJson old = OrderedJson::array();
    for (int i = 0; i < 1000; ++i) old.push_back(OrderedJson{{"id", "old-" + std::to_string(i)}, {"content", "x"}});
    testing_support::write_file(historyFile(), old.dump(2));
    std::string prompt = "a";
    for (int i = 0; i < 40'000; ++i) prompt += "\xC3\xA9";  // two bytes each: byte 65,536 ends one
    onMainLoop([&] {
        std::vector<std::string> ids;
        for (const char* content : {"first", "second", "third"})
            ids.push_back(bridge->queueSubmit(content == std::string("second") ? prompt : content, std::nullopt, 0));
        {
            HeldWrites held;
            bridge->queueUpdateStatus(ids[0], Status::completed, std::nullopt);
            held.waitUntilHeld(1);
            // The first write is still in flight: these return at once and wait their turn.
            bridge->queueUpdateStatus(ids[1], Status::failed, "Exit code 1");
            bridge->queueUpdateStatus(ids[2], Status::completed, std::nullopt);
            EXPECT_EQ(held.held(), 1);
            held.release();
            bridge->waitForQueueHistory();
        }
        const Json records = Json::parse(fileBytes(historyFile()));
        ASSERT_EQ(records.size(), 1000u);
        EXPECT_EQ(records[0]["id"], "old-3") << "the oldest go first";
        EXPECT_EQ(records[997]["id"], ids[0]) << "in finishing order";
        EXPECT_EQ(records[998]["id"], ids[1]);
        EXPECT_EQ(records[999]["id"], ids[2]);
        const std::string kept = records[998]["content"];
        EXPECT_EQ(kept.size(), 65'535u);
        EXPECT_EQ(kept, prompt.substr(0, kept.size()));
        EXPECT_TRUE(kessa::base::is_valid_utf8(kept));
        EXPECT_EQ(records[999]["content"], "third");
        EXPECT_EQ(folderNames(), std::vector<std::string>{"queue_history.json"});
    });
}

}  // namespace
}  // namespace controller_test
