/*
 * Keeps the books on open connections and names those to close; the caller does the closing. Each
 * entry has its unfinished bytes, summed in `held_`, and one running clock: `since` while part of
 * a line is held, `idle` otherwise. Two sets ordered by time and id mirror these clocks, so the
 * oldest is always first. An entry marked closing has no clock and no bytes, but takes up a place
 * until it is released.
 */
#include "kessa/ipc/connection_bounds.hpp"

#include <algorithm>

#include "kessa/ipc/auth.hpp"

namespace kessa::ipc {

std::optional<ConnectionBounds::Id> ConnectionBounds::admit(Clock::time_point now) {
    if (entries_.size() >= limits_.max_connections) return std::nullopt;
    // Ids only count up and are not reused, so a late call for a released connection finds no
    // entry and does nothing.
    const Id id = next_id_++;
    set_idle(id, entries_.emplace(id, Entry{}).first->second, now);
    return id;
}

// Only a connection with nothing unfinished can be evicted, the longest idle first. Its entry goes
// at once, so an `admit` that follows has room.
std::optional<ConnectionBounds::Close> ConnectionBounds::evict_for_new(Clock::time_point) {
    if (entries_.size() < limits_.max_connections || idle_.empty()) return std::nullopt;
    const Id id = idle_.begin()->second;
    release(id);
    return Close{id, CloseReason::Evicted};
}

// The count includes this refusal. With an interval of 10 s, refusals at 0, 3 and 12 s return 1,
// nothing and 2.
std::optional<std::size_t> ConnectionBounds::refusal_to_log(Clock::time_point now) {
    ++unlogged_refusals_;
    if (last_refusal_log_ && now - *last_refusal_log_ < limits_.refusal_log_interval) return std::nullopt;
    last_refusal_log_ = now;
    return std::exchange(unlogged_refusals_, 0);
}

void ConnectionBounds::release(Id id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    stop_counting(id, it->second);
    entries_.erase(it);
}

void ConnectionBounds::set_since(Id id, Entry& e, std::optional<Clock::time_point> since) {
    // The set finds the pair by its old time, so it must be erased before `e.since` changes.
    if (e.since) deadlines_.erase({*e.since, id});
    e.since = since;
    if (since) deadlines_.insert({*since, id});
}

void ConnectionBounds::set_idle(Id id, Entry& e, std::optional<Clock::time_point> idle) {
    if (e.idle) idle_.erase({*e.idle, id});
    e.idle = idle;
    if (idle) idle_.insert({*idle, id});
}

// Zeroing `pending` makes a second call harmless: `release` after a close subtracts nothing more
// from `held_`.
void ConnectionBounds::stop_counting(Id id, Entry& e) {
    held_ -= e.pending;
    e.pending = 0;
    set_since(id, e, std::nullopt);
    set_idle(id, e, std::nullopt);
}

// `pending` is the connection's new total, not an increase. `since` is set only when it was empty,
// so more bytes of the same line do not extend its deadline.
std::vector<ConnectionBounds::Close> ConnectionBounds::hold(Id id, std::size_t pending, Clock::time_point now) {
    std::vector<Close> out;
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.closing) return out;
    Entry& e = it->second;
    held_ = held_ - e.pending + pending;
    e.pending = pending;
    if (pending == 0)
        set_since(id, e, std::nullopt);
    else if (!e.since)
        set_since(id, e, now);
    // Anything received counts as activity; holding nothing starts the idle time again.
    set_idle(id, e, pending == 0 ? std::optional(now) : std::nullopt);

    // With a budget of 100 and 60, 30 and 20 bytes held, the 60 is closed and 50 remain. The
    // connection just updated may be the one closed.
    while (held_ > limits_.unfinished_budget) {
        // Rare (only past the budget), so a scan is cheap enough.
        auto largest = std::max_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.pending < b.second.pending;
        });
        if (largest == entries_.end() || largest->second.pending == 0) break;
        largest->second.closing = true;
        stop_counting(largest->first, largest->second);
        out.push_back({largest->first, CloseReason::OverBudget});
    }
    return out;
}

// Restarts whichever clock is running, so an unfinished line that follows a completed one gets its
// full time.
void ConnectionBounds::line_done(Id id, Clock::time_point now) {
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.closing) return;
    if (it->second.since) set_since(id, it->second, now);
    if (it->second.idle) set_idle(id, it->second, now);
}

std::vector<ConnectionBounds::Close> ConnectionBounds::take_overdue(Clock::time_point now) {
    std::vector<Close> out;
    // stop_counting takes the first pair out of the set, which moves the loop on; the id is copied
    // before that.
    while (!deadlines_.empty() && deadlines_.begin()->first + limits_.unfinished_timeout <= now) {
        const Id id = deadlines_.begin()->second;
        Entry& e = entries_.at(id);
        e.closing = true;
        stop_counting(id, e);
        out.push_back({id, CloseReason::Overdue});
    }
    while (idles_out() && !idle_.empty() && idle_.begin()->first + limits_.idle_timeout <= now) {
        const Id id = idle_.begin()->second;
        Entry& e = entries_.at(id);
        e.closing = true;
        stop_counting(id, e);
        out.push_back({id, CloseReason::Idle});
    }
    return out;
}

std::optional<ConnectionBounds::Clock::time_point> ConnectionBounds::next_deadline() const {
    std::optional<Clock::time_point> due;
    if (!deadlines_.empty()) due = deadlines_.begin()->first + limits_.unfinished_timeout;
    // Tests idles_out() as take_overdue does; otherwise a caller could be woken for a deadline
    // that closes nothing.
    if (idles_out() && !idle_.empty()) {
        const auto idle_due = idle_.begin()->first + limits_.idle_timeout;
        if (!due || idle_due < *due) due = idle_due;
    }
    return due;
}

std::string busy_line() { return refusal_line("server busy: too many open connections"); }

std::string refusals_suffix(std::size_t refusals) {
    return refusals > 1 ? " (" + std::to_string(refusals) + " refused since the last line)" : std::string();
}

}  // namespace kessa::ipc
