#pragma once
// AuditBacklog: the audit events not yet on disk, oldest first, and the batch being written.
// Invariants: at most kMaxUnwritten events (beyond, the oldest not in flight are counted as
// lost); at most one batch in flight, made of the oldest events.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "kessa/app/controller/audit_log.hpp"
#include "kessa/app/controller/records.hpp"

namespace kessa::app::oversight {

class AuditBacklog {
public:
    // The controller's whole log and as many again ten times over: a day file refusing writes
    // for a long time loses the oldest, not the memory.
    static constexpr std::size_t kMaxUnwritten = controller::AuditLog::kCapacity + 100'000;

    // The event numbered `number` in the controller's count (AuditLog::appendedCount).
    void add(std::uint64_t number, const controller::AuditEventInfoDTO& event);
    std::size_t size() const { return events_.size(); }
    std::uint64_t writtenThrough() const { return writtenThrough_; }  // the number of the newest event on disk

    // Marks every event as batch `number` and gives them, oldest first, shared: taking thousands
    // (a restore's) copies no event on the main loop. None, marking nothing, when none waits.
    using Events = std::vector<std::shared_ptr<const controller::AuditEventInfoDTO>>;
    std::optional<Events> begin(std::uint64_t number);
    std::optional<std::uint64_t> inFlight() const;
    // Settles the batch in flight: written, its events leave; not, they wait for the next flush,
    // whole. False when `number` is not the batch in flight (settled already).
    // The events a written batch let go of are freed on a worker, not on the main loop.
    bool finish(std::uint64_t number, bool written);
    void abandon() { inFlight_.reset(); }
    // A flush asked for while one runs follows it: noted here, taken once.
    void askAgain() { again_ = true; }
    bool takeAgain() { return std::exchange(again_, false); }
    // The events lost past kMaxUnwritten since the last call.
    std::size_t takeLostCount() { return std::exchange(lost_, 0); }

private:
    struct Batch {
        std::uint64_t number;
        std::size_t events;
    };
    std::deque<std::pair<std::uint64_t, std::shared_ptr<const controller::AuditEventInfoDTO>>> events_;  // number, event
    std::uint64_t writtenThrough_ = 0;
    std::optional<Batch> inFlight_;
    bool again_ = false;
    std::size_t lost_ = 0;
};

}  // namespace kessa::app::oversight
