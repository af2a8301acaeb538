#pragma once
// ConnectionBounds: the bookkeeping that bounds what a control server holds for its peers: how
// many connections are open, how many bytes of requests not yet ended they hold together, how
// long one may hold an unfinished line and how long one may stay open holding nothing. It runs no event loop and closes nothing itself: the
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
    // At it, a new peer takes the place of the connection that has held nothing for longest; when
    // every connection holds part of a line, the new peer gets busy_line() and is closed.
    std::size_t max_connections = 512;
    // Bytes received and not yet handed out as lines, across all connections; past it the
    // largest holder is closed. Room for a few lines at the cap.
    std::size_t unfinished_budget = 64 * 1024 * 1024;
    // A connection holding part of a line this long without finishing one is closed.
    std::chrono::milliseconds unfinished_timeout{std::chrono::seconds(30)};
    // A connection that has held nothing (no part of a line) this long since it last sent
    // anything is closed; 0: no such limit.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(60)};
    // Refusals past max_connections are logged at most once in this time, with a count.
    std::chrono::milliseconds refusal_log_interval{std::chrono::seconds(10)};
};

// Why a connection is to be closed.
enum class CloseReason { OverBudget, Overdue, Idle, Evicted };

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
    std::optional<Id> admit(Clock::time_point now = Clock::now());
    // At max_connections, the connection that has held nothing for longest, to be closed so that
    // a new one fits (no longer counted from here on); none below the cap or when every one holds
    // part of a line.
    std::optional<Close> evict_for_new(Clock::time_point now = Clock::now());
    // A refusal past max_connections: the number of refusals to report when a line is due now
    // (this one included), none while the last line is recent.
    std::optional<std::size_t> refusal_to_log(Clock::time_point now = Clock::now());
    // The connection has ended; nothing of it is counted any more.
    void release(Id id);

    // The connection now holds `pending` bytes not yet handed out as lines. Gives the connections
    // to close so that the rest fit the budget, largest first (`id` itself among them when it is
    // the largest). A connection given back is no longer counted and never given back again.
    std::vector<Close> hold(Id id, std::size_t pending, Clock::time_point now);
    // The connection handed out a whole line: its time for an unfinished line starts again.
    void line_done(Id id, Clock::time_point now);
    // The connections that have held an unfinished line longer than the limit (Overdue), or
    // nothing longer than the idle limit (Idle).
    std::vector<Close> take_overdue(Clock::time_point now);
    // When take_overdue next has something to give; none while no connection is open.
    std::optional<Clock::time_point> next_deadline() const;

    std::size_t open() const { return entries_.size(); }
    std::size_t held() const { return held_; }

private:
    struct Entry {
        std::size_t pending = 0;
        std::optional<Clock::time_point> since;  // holding an unfinished line since
        std::optional<Clock::time_point> idle;   // holding nothing since
        bool closing = false;
    };
    void set_since(Id id, Entry& e, std::optional<Clock::time_point> since);
    void set_idle(Id id, Entry& e, std::optional<Clock::time_point> idle);
    bool idles_out() const { return limits_.idle_timeout.count() > 0; }
    void stop_counting(Id id, Entry& e);

    Limits limits_;
    Id next_id_ = 1;
    std::size_t held_ = 0;
    std::unordered_map<Id, Entry> entries_;
    std::set<std::pair<Clock::time_point, Id>> deadlines_;  // by since
    std::set<std::pair<Clock::time_point, Id>> idle_;       // by idle
    std::optional<Clock::time_point> last_refusal_log_;
    std::size_t unlogged_refusals_ = 0;
};

// The refusal line of a peer past max_connections.
std::string busy_line();

// What a refusal log line adds for the refusals it stands for: nothing for one, else
// " (N refused since the last line)".
std::string refusals_suffix(std::size_t refusals);

}  // namespace kessa::ipc
