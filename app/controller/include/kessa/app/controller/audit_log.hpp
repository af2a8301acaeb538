#pragma once
// AuditLog: the in-memory audit events and what of them has reached the day files. Owned by
// CoreBridge and changed on its thread only.
// Invariants: at most kCapacity events, oldest first, the first flushedCount() of them on disk;
// an event that leaves the list before it is written waits for the next flush (at most
// kMaxUnwritten of them; beyond, the oldest are counted as lost); at most one flush is in flight.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "kessa/app/controller/records.hpp"
#include "kessa/app/controller/topic_signal.hpp"

namespace kessa::app::oversight {
class AuditWriter;
struct PromptScanState;
}  // namespace kessa::app::oversight

namespace kessa::app::controller {

class AuditLog {
public:
    static constexpr std::size_t kCapacity = 10'000;
    static constexpr std::size_t kMaxUnwritten = 100'000;
    static constexpr std::size_t kMaxSeenPromptIds = 10'000;

    const std::deque<AuditEventInfoDTO>& events() const { return events_; }
    std::int64_t flushedCount() const { return flushedCount_; }
    // Signalled after every append and clear.
    ConnectOnly<void()> signalChanged() const { return ConnectOnly<void()>(changed_); }

    // Appends, dropping the oldest past kCapacity.
    void append(AuditEventInfoDTO event);
    // Leaves only an "AuditLogCleared" event that counts the events removed; those not yet on
    // disk still reach it with the next flush.
    void clear();

    // The flush, as the day-file writer drives it. begin marks every event not yet on disk as batch
    // `number` and hands each, oldest first, to `take`; false, marking nothing, when none waits.
    bool beginFlush(std::uint64_t number, const std::function<void(const AuditEventInfoDTO&)>& take);
    std::optional<std::uint64_t> flushInFlight() const;
    // Settles the batch in flight: written, its events count as on disk; not, they wait for the
    // next flush, whole. False when `number` is not the batch in flight (settled already).
    bool finishFlush(std::uint64_t number, bool written);
    void abandonFlush() { inFlight_.reset(); }
    // A flush asked for while one runs follows it: noted here, taken once.
    void askFlushAgain() { flushAgain_ = true; }
    bool takeFlushAgain() { return std::exchange(flushAgain_, false); }
    std::size_t pendingCount() const;  // events not on disk
    // The events lost past kMaxUnwritten since the last call.
    std::size_t takeLostCount() { return std::exchange(lost_, 0); }

    // Transcript records are logged once: true the first time `uuid` is seen. The newest
    // kMaxSeenPromptIds are remembered; forgetting only the oldest keeps old records from
    // being logged again.
    bool firstSightingOfPrompt(const std::string& uuid);
    // The oversight library's state for this log, made at its first use: the day-file writer and
    // the transcript cursors the prompt scan keeps between scans.
    std::shared_ptr<oversight::AuditWriter>& writer() { return writer_; }
    std::shared_ptr<oversight::PromptScanState>& promptScanState() { return promptScanState_; }

private:
    void dropOldest(std::size_t count);

    // The batch being written: the first `unwritten` of unwritten_, then `events` events of
    // events_ from flushedCount_.
    struct FlushInFlight {
        std::uint64_t batch;
        std::size_t unwritten;
        std::int64_t events;
    };
    std::deque<AuditEventInfoDTO> events_;     // oldest first
    std::int64_t flushedCount_ = 0;            // how many of events_ are on disk
    std::deque<AuditEventInfoDTO> unwritten_;  // dropped from events_ before written, oldest first
    std::size_t lost_ = 0;                     // unwritten events beyond the bound, not yet reported
    std::optional<FlushInFlight> inFlight_;
    bool flushAgain_ = false;
    std::set<std::string> seenPromptIds_;
    std::deque<std::string> seenPromptOrder_;  // the same ids, oldest first
    std::shared_ptr<oversight::AuditWriter> writer_;
    std::shared_ptr<oversight::PromptScanState> promptScanState_;
    mutable sigc::signal<void()> changed_;
};

}  // namespace kessa::app::controller
