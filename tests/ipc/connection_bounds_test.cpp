// ConnectionBounds on its own: the connection cap, the budget of unfinished bytes that closes the
// largest holder, the time limit for a connection holding part of a line, and the idle ones.
#include <gtest/gtest.h>

#include "kessa/ipc/connection_bounds.hpp"

using namespace kessa::ipc;
using namespace std::chrono_literals;
using Close = ConnectionBounds::Close;
using Clock = ConnectionBounds::Clock;

namespace {

Limits small(std::size_t connections, std::size_t budget, std::chrono::milliseconds timeout = 1s) {
    Limits l;
    l.max_connections = connections;
    l.unfinished_budget = budget;
    l.unfinished_timeout = timeout;
    l.idle_timeout = 0ms;  // the idle limit has a test of its own
    return l;
}

}  // namespace

TEST(ConnectionBounds, TheCapCountsOpenConnections) {
    ConnectionBounds bounds(small(2, 100));
    const auto a = bounds.admit();
    const auto b = bounds.admit();
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(bounds.admit(), std::nullopt);
    bounds.release(*a);
    EXPECT_TRUE(bounds.admit().has_value());
    EXPECT_EQ(busy_line(),
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"server busy: too many open connections"}})" "\n");
}

TEST(ConnectionBounds, PastTheBudgetTheLargestHoldersAreClosed) {
    const auto t = Clock::now();
    ConnectionBounds bounds(small(10, 100));
    const auto a = *bounds.admit(), b = *bounds.admit(), c = *bounds.admit();
    EXPECT_TRUE(bounds.hold(a, 60, t).empty());
    EXPECT_TRUE(bounds.hold(b, 30, t).empty());
    EXPECT_TRUE(bounds.hold(b, 40, t).empty());  // a new figure replaces the old one
    EXPECT_EQ(bounds.held(), 100u);
    // c tips it over: a holds most and goes; b and c fit.
    EXPECT_EQ(bounds.hold(c, 50, t), (std::vector<Close>{{a, CloseReason::OverBudget}}));
    EXPECT_EQ(bounds.held(), 90u);
    // A closed connection is not counted again, nor given back twice.
    EXPECT_TRUE(bounds.hold(a, 1000, t).empty());
    EXPECT_EQ(bounds.held(), 90u);
    // One holder alone past the budget is closed itself.
    EXPECT_EQ(bounds.hold(c, 500, t), (std::vector<Close>{{c, CloseReason::OverBudget}}));
    EXPECT_EQ(bounds.held(), 40u);
    bounds.release(a);
    bounds.release(c);
    bounds.release(b);
    EXPECT_EQ(bounds.held(), 0u);
    EXPECT_EQ(bounds.open(), 0u);
}

TEST(ConnectionBounds, AnUnfinishedLineHasATimeLimit) {
    const auto t = Clock::now();
    ConnectionBounds bounds(small(10, 1000, 1s));
    const auto idle = *bounds.admit(), slow = *bounds.admit(), busy = *bounds.admit();
    EXPECT_EQ(bounds.next_deadline(), std::nullopt);
    (void)bounds.hold(idle, 0, t);       // holds nothing: never due
    (void)bounds.hold(slow, 5, t);       // part of a line from t
    (void)bounds.hold(slow, 9, t + 500ms);  // more of the same line: the time still runs from t
    (void)bounds.hold(busy, 5, t + 100ms);
    EXPECT_EQ(bounds.next_deadline(), t + 1s);
    bounds.line_done(busy, t + 900ms);   // a finished line starts its time again
    (void)bounds.hold(busy, 3, t + 900ms);
    EXPECT_TRUE(bounds.take_overdue(t + 999ms).empty());
    EXPECT_EQ(bounds.take_overdue(t + 1s), (std::vector<Close>{{slow, CloseReason::Overdue}}));
    EXPECT_EQ(bounds.next_deadline(), t + 1900ms);
    (void)bounds.hold(busy, 0, t + 1500ms);  // all handed out: nothing is due
    EXPECT_EQ(bounds.next_deadline(), std::nullopt);
    EXPECT_TRUE(bounds.take_overdue(t + 1h).empty());
}

TEST(ConnectionBounds, AtTheCapTheLongestIdleMakesRoomAndIdleOnesTimeOut) {
    const auto t = Clock::now();
    Limits limits = small(3, 1000, 1s);
    limits.idle_timeout = 60s;
    ConnectionBounds bounds(limits);
    const auto first = *bounds.admit(t), second = *bounds.admit(t + 1s);
    EXPECT_EQ(bounds.evict_for_new(t + 2s), std::nullopt) << "below the cap nothing makes room";
    const auto third = *bounds.admit(t + 2s);
    (void)bounds.hold(first, 4, t + 3s);  // part of a line: holds something, never evicted
    bounds.line_done(second, t + 4s);     // a finished line counts as activity
    // third has been idle longest now.
    EXPECT_EQ(bounds.open(), 3u);
    EXPECT_EQ(bounds.evict_for_new(t + 5s), (Close{third, CloseReason::Evicted}));
    EXPECT_EQ(bounds.open(), 2u);
    const auto fourth = *bounds.admit(t + 5s);
    EXPECT_EQ(bounds.evict_for_new(t + 6s), (Close{second, CloseReason::Evicted}));
    const auto fifth = *bounds.admit(t + 6s);
    (void)bounds.hold(fourth, 1, t + 6s);
    (void)bounds.hold(fifth, 1, t + 6s);
    EXPECT_EQ(bounds.evict_for_new(t + 7s), std::nullopt) << "every one holds part of a line";
    EXPECT_EQ(bounds.admit(t + 7s), std::nullopt);

    // Idle for the limit: closed, the oldest first; a line in progress has its own limit.
    (void)bounds.hold(fourth, 0, t + 7s);
    (void)bounds.hold(fifth, 0, t + 8s);
    bounds.release(first);
    EXPECT_EQ(bounds.next_deadline(), t + 67s);
    EXPECT_TRUE(bounds.take_overdue(t + 67s - 1ms).empty());
    EXPECT_EQ(bounds.take_overdue(t + 68s),
              (std::vector<Close>{{fourth, CloseReason::Idle}, {fifth, CloseReason::Idle}}));
    EXPECT_EQ(bounds.next_deadline(), std::nullopt);
}

TEST(ConnectionBounds, RefusalsAreLoggedOncePerInterval) {
    const auto t = Clock::now();
    Limits limits = small(1, 100);
    limits.refusal_log_interval = 10s;
    ConnectionBounds bounds(limits);
    EXPECT_EQ(bounds.refusal_to_log(t), 1u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(bounds.refusal_to_log(t + 1s), std::nullopt);
    EXPECT_EQ(bounds.refusal_to_log(t + 10s), 501u);
    EXPECT_EQ(refusals_suffix(1), "");
    EXPECT_EQ(refusals_suffix(501), " (501 refused since the last line)");
}
