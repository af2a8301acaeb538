/*
 * Drives an `AgentQueue` through its public calls and checks the entries it keeps: submission,
 * ordering, cancellation with its cascade along dependencies, and retry. Entries are looked up by
 * the `Uuid` that submission returned, and `entries()` shows the whole list in queue order.
 * Cancelling changes an entry's state but leaves it in the list, so its place still matters to
 * later submissions and to a retry. Each test builds its own queue, so the tests share no state.
 */
#include <gtest/gtest.h>

#include <vector>

#include "kessa/core/agent_queue.hpp"

using namespace kessa;
using base::Uuid;
using core::AgentQueue;
using core::QueueEntryStatus;

namespace {

// Reduces the queue to its texts in queue order, finished entries included, so that a whole
// ordering can be compared in one expectation.
std::vector<std::string> contents(const AgentQueue& q) {
    std::vector<std::string> out;
    for (const auto& e : q.entries()) out.push_back(e.content);
    return out;
}

// Dereferences the lookup unchecked, so the id must belong to an entry that is in the queue.
QueueEntryStatus status(const AgentQueue& q, const Uuid& id) { return q.get(id)->status; }

}  // namespace

TEST(AgentQueue, SubmitFillsTheEntry) {
    AgentQueue q;
    const Uuid ws = Uuid::random(), dep = Uuid::random();
    // Taken before submitting, so the creation time can be bounded from below without knowing its
    // exact value.
    const auto before = base::now_utc();
    const Uuid id = q.submit_with_depends("fix the build", ws, 7, dep);
    auto e = q.get(id);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->content, "fix the build");
    EXPECT_EQ(e->workspace_id, ws);
    EXPECT_EQ(e->depends_on, dep);
    EXPECT_EQ(e->priority, 7);
    EXPECT_EQ(e->status, QueueEntryStatus::Queued);
    EXPECT_GE(e->created_at, before);
    // Tests whether the optionals hold anything, not what they hold: a fresh entry has none of the
    // four.
    EXPECT_FALSE(e->started_at || e->completed_at || e->error || e->note);
    EXPECT_EQ(e->input_tokens + e->output_tokens, 0u);
    EXPECT_EQ(e->estimated_cost_usd, 0.0);
    EXPECT_FALSE(q.get(Uuid::random()));
    EXPECT_FALSE(q.get(q.submit("plain", std::nullopt, 0))->depends_on);
    EXPECT_FALSE(q.sandbox_policy().enabled);
}

TEST(AgentQueue, OrderIsStableHighestPriorityFirst) {
    // Equal priorities keep their submission order, so "5a" stays ahead of "5b" while "3" goes
    // behind both. The second case uses both ends of the 32-bit range, where ordering by a negated
    // or subtracted priority would overflow: `-INT32_MIN` does not fit in an `int`.
    struct Case {
        std::vector<std::pair<std::string, int>> submitted;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {{{"1", 1}, {"5a", 5}, {"5b", 5}, {"3", 3}}, {"5a", "5b", "3", "1"}},
        {{{"zero", 0}, {"minus", -1}, {"min", INT32_MIN}, {"max", INT32_MAX}}, {"max", "zero", "minus", "min"}},
    };
    for (const auto& c : cases) {
        AgentQueue q;
        for (const auto& [text, priority] : c.submitted) q.submit(text, std::nullopt, priority);
        EXPECT_EQ(contents(q), c.order);
    }
}

TEST(AgentQueue, NewEntryGoesBehindFinishedEntriesOfEqualPriority) {
    AgentQueue q;
    const Uuid done = q.submit("done", std::nullopt, 0);
    // The cancelled entry stays in the list at priority 0, so "new" has to line up behind it
    // although it is no longer waiting. "urgent" passes both because 1 is greater than 0.
    q.cancel(done);
    q.submit("new", std::nullopt, 0);
    q.submit("urgent", std::nullopt, 1);
    EXPECT_EQ(contents(q), (std::vector<std::string>{"urgent", "done", "new"}));
}

TEST(AgentQueue, CancelFailsTheQueuedChainNamingTheRoot) {
    AgentQueue q;
    const Uuid a = q.submit("A", std::nullopt, 0);
    const Uuid b = q.submit_with_depends("B", std::nullopt, 0, a);
    const Uuid c = q.submit_with_depends("C", std::nullopt, 0, b);
    const Uuid d = q.submit_with_depends("D", std::nullopt, 0, b);
    const Uuid other = q.submit("other", std::nullopt, 0);
    // D is no longer queued (the queue itself never completes a task; cancelled stands in).
    ASSERT_TRUE(q.cancel(d));
    // A copy of the whole entry, taken before the cascade, so the later comparison catches a
    // change in any compared field and not just in the status.
    const auto d_before = *q.get(d);

    ASSERT_TRUE(q.cancel(a));
    // C depends on B, yet its error must carry A's id: the cascade passes the root down the chain
    // instead of naming the direct dependency.
    const std::string expected = "Dependency " + a.to_string() + " failed";
    EXPECT_EQ(status(q, a), QueueEntryStatus::Cancelled);
    EXPECT_FALSE(q.get(a)->error);
    for (const Uuid& id : {b, c}) {
        auto e = q.get(id);
        EXPECT_EQ(e->status, QueueEntryStatus::Failed);
        EXPECT_EQ(e->error, expected);
        EXPECT_EQ(e->completed_at, q.get(b)->completed_at);  // one time for the whole cascade
        // The cascade's time may equal the root's own completion time but must not come before it.
        EXPECT_GE(*e->completed_at, *q.get(a)->completed_at);
    }
    EXPECT_EQ(*q.get(d), d_before);
    EXPECT_EQ(status(q, other), QueueEntryStatus::Queued);
}

TEST(AgentQueue, EntryThatIsNotQueuedStopsTheCascade) {
    AgentQueue q;
    const Uuid a = q.submit("A", std::nullopt, 0);
    const Uuid b = q.submit_with_depends("B", std::nullopt, 0, a);
    const Uuid c = q.submit_with_depends("C", std::nullopt, 0, b);
    // Cancelling B fails C, which is what makes C eligible for the retry below.
    q.cancel(b);
    ASSERT_EQ(q.get(c)->error, "Dependency " + b.to_string() + " failed");
    ASSERT_TRUE(q.retry(c));  // C waits on B again, but B is not queued

    // B depends on A but is already cancelled, so the cascade ends there and C, queued again
    // behind B, is not reached.
    q.cancel(a);
    EXPECT_EQ(status(q, b), QueueEntryStatus::Cancelled);
    EXPECT_EQ(status(q, c), QueueEntryStatus::Queued);
}

TEST(AgentQueue, CancelAnswers) {
    AgentQueue q;
    EXPECT_FALSE(q.cancel(Uuid::random()));
    const Uuid a = q.submit("A", std::nullopt, 0);
    ASSERT_TRUE(q.cancel(a));
    // Copied out because the second cancel may write a new completion time into the entry.
    const auto first = *q.get(a)->completed_at;
    // Cancelling an already cancelled entry still answers true; false is the answer for an unknown
    // id.
    ASSERT_TRUE(q.cancel(a));
    EXPECT_EQ(status(q, a), QueueEntryStatus::Cancelled);
    EXPECT_GE(*q.get(a)->completed_at, first);
}

TEST(AgentQueue, RetryOnlyFailedOrCancelledAndInPlace) {
    AgentQueue q;
    const Uuid a = q.submit("A", std::nullopt, 5);
    const Uuid b = q.submit_with_depends("B", std::nullopt, 1, a);
    const Uuid c = q.submit_with_depends("C", std::nullopt, 0, b);
    EXPECT_FALSE(q.retry(a));  // queued
    EXPECT_FALSE(q.retry(Uuid::random()));

    // Fails B and C together, which sets up one entry that is retried and one that is not.
    q.cancel(a);
    ASSERT_TRUE(q.retry(b));  // failed by the cascade
    auto e = q.get(b);
    EXPECT_EQ(e->status, QueueEntryStatus::Queued);
    EXPECT_FALSE(e->error || e->completed_at || e->started_at);
    // The dependency survives the retry, even though A is still cancelled at this point.
    EXPECT_EQ(e->depends_on, a);
    EXPECT_EQ(status(q, c), QueueEntryStatus::Failed);  // stays failed on B's account

    ASSERT_TRUE(q.retry(a));
    EXPECT_EQ(status(q, a), QueueEntryStatus::Queued);
    // Retrying B before A must not reorder them: both keep the places that priorities 5 and 1 gave
    // them.
    EXPECT_EQ(contents(q), (std::vector<std::string>{"A", "B", "C"}));
}

TEST(AgentQueue, StatusTypeNames) {
    const std::pair<QueueEntryStatus, std::string_view> names[] = {
        {QueueEntryStatus::Queued, "Queued"},       {QueueEntryStatus::Running, "Running"},
        {QueueEntryStatus::PausedTokenLimit, "PausedTokenLimit"}, {QueueEntryStatus::PausedByUser, "PausedByUser"},
        {QueueEntryStatus::Completed, "Completed"}, {QueueEntryStatus::Failed, "Failed"},
        {QueueEntryStatus::Cancelled, "Cancelled"},
    };
    for (const auto& [s, name] : names) EXPECT_EQ(core::type_name(s), name);
}
