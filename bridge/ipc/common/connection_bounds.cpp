#include "kessa/ipc/connection_bounds.hpp"

#include <algorithm>

#include "kessa/ipc/auth.hpp"

namespace kessa::ipc {

std::optional<ConnectionBounds::Id> ConnectionBounds::admit() {
    if (entries_.size() >= limits_.max_connections) return std::nullopt;
    const Id id = next_id_++;
    entries_.emplace(id, Entry{});
    return id;
}

void ConnectionBounds::release(Id id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    stop_counting(id, it->second);
    entries_.erase(it);
}

void ConnectionBounds::set_since(Id id, Entry& e, std::optional<Clock::time_point> since) {
    if (e.since) deadlines_.erase({*e.since, id});
    e.since = since;
    if (since) deadlines_.insert({*since, id});
}

void ConnectionBounds::stop_counting(Id id, Entry& e) {
    held_ -= e.pending;
    e.pending = 0;
    set_since(id, e, std::nullopt);
}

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

void ConnectionBounds::line_done(Id id, Clock::time_point now) {
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.closing || !it->second.since) return;
    set_since(id, it->second, now);
}

std::vector<ConnectionBounds::Close> ConnectionBounds::take_overdue(Clock::time_point now) {
    std::vector<Close> out;
    while (!deadlines_.empty() && deadlines_.begin()->first + limits_.unfinished_timeout <= now) {
        const Id id = deadlines_.begin()->second;
        Entry& e = entries_.at(id);
        e.closing = true;
        stop_counting(id, e);
        out.push_back({id, CloseReason::Overdue});
    }
    return out;
}

std::optional<ConnectionBounds::Clock::time_point> ConnectionBounds::next_deadline() const {
    if (deadlines_.empty()) return std::nullopt;
    return deadlines_.begin()->first + limits_.unfinished_timeout;
}

std::string busy_line() { return refusal_line("server busy: too many open connections"); }

}  // namespace kessa::ipc
