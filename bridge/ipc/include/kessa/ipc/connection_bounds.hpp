#pragma once
// ConnectionBounds: the bookkeeping that bounds what a control server holds for its peers: how
// many connections are open, how many bytes of requests not yet ended they hold together, and how
// long one may hold an unfinished line. It runs no event loop and closes nothing itself: the
// server reports what happens and closes the connections it is given back.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kessa/ipc/line_buffer.hpp"

namespace kessa::ipc {

struct Limits {
    std::size_t max_request_line = kMaxRequestLine;  // past it the connection is closed
    std::size_t max_connections = 512;               // past it a new peer gets busy_line() and is closed
    // Bytes received and not yet handed out as lines, across all connections; past it the
    // largest holder is closed. Room for a few lines at the cap.
    std::size_t unfinished_budget = 64 * 1024 * 1024;
    // A connection holding part of a line this long without finishing one is closed.
    std::chrono::milliseconds unfinished_timeout{std::chrono::seconds(30)};
};

// Why a connection is to be closed.
enum class CloseReason { OverBudget, Overdue };

class ConnectionBounds {
public:
    using Clock = std::chrono::steady_clock;
    using Id = std::uint64_t;
    struct Close {
        Id id;
        CloseReason reason;
        friend bool operator==(const Close&, const Close&) = default;
    };

    explicit ConnectionBounds(Limits limits = {}) : limits_(limits) {}
    const Limits& limits() const { return limits_; }

    // A new connection's id; none when max_connections are open already.
    std::optional<Id> admit();
    // The connection has ended; nothing of it is counted any more.
    void release(Id id);

    // The connection now holds `pending` bytes not yet handed out as lines. Gives the connections
    // to close so that the rest fit the budget, largest first (`id` itself among them when it is
    // the largest). A connection given back is no longer counted and never given back again.
    std::vector<Close> hold(Id id, std::size_t pending, Clock::time_point now);
    // The connection handed out a whole line: its time for an unfinished line starts again.
    void line_done(Id id, Clock::time_point now);
    // The connections that have held an unfinished line longer than the limit.
    std::vector<Close> take_overdue(Clock::time_point now);
    // When take_overdue next has something to give; none while no connection holds a line.
    std::optional<Clock::time_point> next_deadline() const;

    std::size_t open() const { return entries_.size(); }
    std::size_t held() const { return held_; }

private:
    struct Entry {
        std::size_t pending = 0;
        std::optional<Clock::time_point> since;  // holding an unfinished line since
        bool closing = false;
    };
    void set_since(Id id, Entry& e, std::optional<Clock::time_point> since);
    void stop_counting(Id id, Entry& e);

    Limits limits_;
    Id next_id_ = 1;
    std::size_t held_ = 0;
    std::unordered_map<Id, Entry> entries_;
    std::set<std::pair<Clock::time_point, Id>> deadlines_;  // by since
};

// The refusal line of a peer past max_connections.
std::string busy_line();

}  // namespace kessa::ipc
