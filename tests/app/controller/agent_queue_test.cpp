// The agent queue's own rules, on a queue alone with entries of any shape: what each status
// change, cancel, retry and model update does to an entry, what reaches the history, and which
// finished entries a stale sweep drops.
#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kessa/app/controller/agent_queue.hpp"
#include "kessa/app/controller/stamps.hpp"
#include "kessa/base/time.hpp"

namespace kessa::app::controller {
namespace {

using Status = QueueEntryStatusDTO;

// Checks only the shape, so a text such as "2026-99-99T99:99:99Z" passes too. An empty optional, a
// fraction of a second or an offset like "+02:00" gives false.
bool isWholeSecondUtc(const std::optional<std::string>& text) {
    static const std::regex pattern("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$");
    return text && std::regex_match(*text, pattern);
}

// Ages are counted back from the current time, so a row keeps its age relative to the sweep
// whenever the test runs.
std::string secondsAgo(int seconds) { return timestampText(base::now_utc() - std::chrono::seconds(seconds)); }

// A queue that counts its history records and its signals.
struct CountedQueue {
    // Both callbacks capture `this`, so an instance has to stay where it was built: a copy or a
    // move would leave them counting into the old object.
    CountedQueue() {
        queue.signalChanged().connect([this] { ++signals; });
    }
    // Declared before `queue`, and so built before it and destroyed after it: the queue's callback
    // never meets a dead vector.
    std::vector<QueueEntryInfoDTO> records;
    int signals = 0;
    AgentQueue queue{[this](const QueueEntryInfoDTO& entry) { records.push_back(entry); }};
};

// One operation on an entry submitted as prepared, with what must follow.
struct Transition {
    // The table test runs a row in this order: `prepare` shapes the entry before it is submitted,
    // `act` must return true, `expect` sees the entry as the queue then holds it, and
    // `historyRecords` is the exact number of records the operation may cause.
    const char* name;
    std::function<void(QueueEntryInfoDTO&)> prepare;
    std::function<bool(AgentQueue&, const std::string& id)> act;
    std::function<void(const QueueEntryInfoDTO&)> expect;
    std::size_t historyRecords;
};

TEST(AgentQueueStore, Transitions) {
    // Far enough back that a time stamped during the test can't equal it: equality proves that a
    // time was kept, inequality that it was set anew.
    const std::string old = "2020-01-01T00:00:00Z";
    const std::vector<Transition> table{
        {"running sets the start", [](auto&) {},
         [](AgentQueue& q, const std::string& id) { return q.updateStatus(id, Status::running, std::nullopt); },
         [](const QueueEntryInfoDTO& e) {
             EXPECT_EQ(e.status, Status::running);
             // The start comes from the clock, so only its form can be checked, not its value.
             EXPECT_TRUE(isWholeSecondUtc(e.startedAt));
             EXPECT_FALSE(e.completedAt.has_value());
         },
         0},
        {"running twice keeps the first start", [&](QueueEntryInfoDTO& e) { e.startedAt = old; },
         [](AgentQueue& q, const std::string& id) { return q.updateStatus(id, Status::running, std::nullopt); },
         [&](const QueueEntryInfoDTO& e) { EXPECT_EQ(e.startedAt, old); }, 0},
        {"a pause keeps the times", [&](QueueEntryInfoDTO& e) { e.startedAt = old; },
         [](AgentQueue& q, const std::string& id) { return q.updateStatus(id, Status::pausedByUser, "why"); },
         [&](const QueueEntryInfoDTO& e) {
             EXPECT_EQ(e.status, Status::pausedByUser);
             EXPECT_EQ(e.startedAt, old);
             EXPECT_FALSE(e.completedAt.has_value());
             EXPECT_EQ(e.error, "why");
         },
         0},
        {"completed without an error clears the old one",
         [&](QueueEntryInfoDTO& e) {
             // An error from an earlier run is planted, since on an entry without one the check
             // that completing clears it would prove nothing.
             e.error = "Exit code 1";
             e.startedAt = old;
         },
         [](AgentQueue& q, const std::string& id) { return q.updateStatus(id, Status::completed, std::nullopt); },
         [&](const QueueEntryInfoDTO& e) {
             EXPECT_EQ(e.status, Status::completed);
             EXPECT_FALSE(e.error.has_value());
             EXPECT_EQ(e.startedAt, old);
             EXPECT_TRUE(e.completedAt && *e.completedAt != old);
         },
         1},
        {"failed records its error", [](auto&) {},
         [](AgentQueue& q, const std::string& id) { return q.updateStatus(id, Status::failed, "Exit code 2"); },
         [](const QueueEntryInfoDTO& e) {
             EXPECT_EQ(e.status, Status::failed);
             EXPECT_EQ(e.error, "Exit code 2");
         },
         1},
        {"cancelling a completed entry",
         [&](QueueEntryInfoDTO& e) {
             // The entry is already final and carries a finish time and an error: cancelling must
             // replace the first and drop the second, yet keep the start, the model and the
             // tokens. It adds nothing to the history.
             e.status = Status::completed;
             e.completedAt = old;
             e.startedAt = old;
             e.error = "left over";
             e.model = "opus";
             e.inputTokens = 3;
         },
         [](AgentQueue& q, const std::string& id) { return q.cancel(id); },
         [&](const QueueEntryInfoDTO& e) {
             EXPECT_EQ(e.status, Status::cancelled);
             EXPECT_TRUE(e.completedAt && *e.completedAt != old) << "a new finish time";
             EXPECT_FALSE(e.error.has_value());
             EXPECT_EQ(e.startedAt, old);
             EXPECT_EQ(e.model, "opus");
             EXPECT_EQ(e.inputTokens, 3u);
         },
         0},
        {"retrying a failed entry clears what the run left",
         [&](QueueEntryInfoDTO& e) {
             e.status = Status::failed;
             e.startedAt = e.completedAt = old;
             e.error = "Exit code 1";
             e.model = "opus";
             // Each counter starts above zero, so one that the retry forgot would leave the sum
             // checked below at 7 instead of 0.
             e.inputTokens = e.outputTokens = e.cacheReadTokens = e.cacheWriteTokens = 7;
             e.estimatedCostUsd = 1.5;
         },
         [](AgentQueue& q, const std::string& id) { return q.retry(id); },
         [](const QueueEntryInfoDTO& e) {
             EXPECT_EQ(e.status, Status::queued);
             EXPECT_FALSE(e.startedAt || e.completedAt || e.error || e.model);
             EXPECT_EQ(e.inputTokens + e.outputTokens + e.cacheReadTokens + e.cacheWriteTokens, 0u);
             EXPECT_EQ(e.estimatedCostUsd, 0);
             // What the submitter gave has to survive the retry: only the traces of the run go.
             EXPECT_EQ(e.content, "task");
             EXPECT_EQ(e.priority, 4);
             EXPECT_EQ(e.workspaceId, "W");
             EXPECT_EQ(e.createdAt, "2026-03-07T14:05:09Z");
         },
         0},
        {"the model is recorded", [](auto&) {},
         [](AgentQueue& q, const std::string& id) { return q.updateModel(id, "sonnet"); },
         [](const QueueEntryInfoDTO& e) { EXPECT_EQ(e.model, "sonnet"); }, 0},
    };
    for (const Transition& t : table) {
        SCOPED_TRACE(t.name);
        // A new queue for each row, so that neither entries nor counts carry over from the row
        // before.
        CountedQueue counted;
        QueueEntryInfoDTO entry;
        entry.id = "ID";
        entry.content = "task";
        entry.workspaceId = "W";
        entry.priority = 4;
        entry.createdAt = "2026-03-07T14:05:09Z";
        t.prepare(entry);
        counted.queue.submit(entry);
        // Set to zero after the submit, so that only signals of the operation itself are counted.
        counted.signals = 0;
        EXPECT_TRUE(t.act(counted.queue, "ID"));
        // An assertion rather than an expectation, because the next line dereferences the pointer.
        // A failure here ends the whole test, later rows included.
        ASSERT_NE(counted.queue.find("ID"), nullptr);
        t.expect(*counted.queue.find("ID"));
        EXPECT_EQ(counted.signals, 1);
        // Also guards the access to `records[0]` below.
        ASSERT_EQ(counted.records.size(), t.historyRecords);
        if (t.historyRecords) {
            // The history callback must get the entry with its new status already set, not as it
            // was before the change.
            EXPECT_EQ(counted.records[0].status, counted.queue.find("ID")->status) << "as finished";
        }
    }
}

TEST(AgentQueueStore, RemoveStaleDropsOnlyFinalEntriesFinishedLongEnoughAgo) {
    struct Row {
        Status status;
        std::optional<std::string> completedAt;
        bool stays;
    };
    // Against the limit of 5 seconds used below, 4 stays and 6 goes. Queued and running entries
    // stay however old their finish time is, and so do final ones whose time is missing or can't
    // be read. The last row has a fraction and an offset, which must still be understood as a
    // time: it is 22:00:00.5 UTC on the day before.
    const std::vector<Row> rows{
        {Status::completed, secondsAgo(4), true},   {Status::completed, secondsAgo(6), false},
        {Status::failed, secondsAgo(60), false},    {Status::cancelled, secondsAgo(60), false},
        {Status::queued, secondsAgo(3600), true},   {Status::running, secondsAgo(3600), true},
        {Status::completed, "yesterday", true},     {Status::cancelled, std::nullopt, true},
        {Status::completed, "2020-01-01T00:00:00.5+02:00", false},
    };
    CountedQueue counted;
    std::vector<std::string> kept;
    // The ids follow the row numbers, so E0, E4, E5, E6 and E7 are expected to remain.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QueueEntryInfoDTO entry;
        entry.id = "E" + std::to_string(i);
        entry.status = rows[i].status;
        entry.completedAt = rows[i].completedAt;
        counted.queue.submit(entry);
        if (rows[i].stays) kept.push_back(entry.id);
    }
    counted.signals = 0;
    EXPECT_TRUE(counted.queue.removeStale(5));
    std::vector<std::string> left;
    for (const auto& e : counted.queue.entries()) left.push_back(e.id);
    EXPECT_EQ(left, kept) << "in their order";
    // Four entries go in this sweep, but the change is signalled once, not once per entry.
    EXPECT_EQ(counted.signals, 1);
    // The same sweep again finds nothing to drop, so it must return false and leave the count at
    // 1.
    EXPECT_FALSE(counted.queue.removeStale(5));
    EXPECT_EQ(counted.signals, 1) << "nothing removed, nothing signalled";
    // Neither submitting entries that are already final nor sweeping them away writes to the
    // history.
    EXPECT_TRUE(counted.records.empty());
}

}  // namespace
}  // namespace kessa::app::controller
