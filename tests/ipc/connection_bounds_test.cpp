// ConnectionBounds on its own: the connection cap, the budget of unfinished bytes that closes the
// largest holder, and the time limit for a connection holding part of a line.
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
