#pragma once
// AgentQueue: the agent tasks in submission order with their statuses. Owned by CoreBridge and
// changed on its thread only; every change is signalled once it is complete.
// Invariants: ids are unique; an entry in a final status (completed, failed, cancelled) carries
// its finish time; a final status set by the runner is handed to the history before the signal.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kessa/app/controller/records.hpp"
#include "kessa/app/controller/topic_signal.hpp"

namespace kessa::app::controller {

class AgentQueue {
public:
    using HistoryRecorder = std::function<void(const QueueEntryInfoDTO& entry)>;
    explicit AgentQueue(HistoryRecorder recordFinished) : recordFinished_(std::move(recordFinished)) {}

    static bool isFinal(QueueEntryStatusDTO status);

    const std::vector<QueueEntryInfoDTO>& entries() const { return entries_; }
    const QueueEntryInfoDTO* find(const std::string& id) const;
    ConnectOnly<void()> signalChanged() const { return ConnectOnly<void()>(changed_); }
    // The runner's last word on a finished task: entry id, success.
    ConnectOnly<void(const std::string&, bool)> signalEntryCompleted() const {
        return ConnectOnly<void(const std::string&, bool)>(entryCompleted_);
    }

    void submit(QueueEntryInfoDTO entry);
    // Each false, changing nothing, for an unknown id. Cancel takes any status, a finished one
    // too, and stops nothing; retry makes a fresh submission in the old place; dismiss drops an
    // entry in a final status only.
    bool cancel(const std::string& id);
    bool retry(const std::string& id);
    bool dismiss(const std::string& id);
    // The runner's updates. A start time is set when the task first runs, a finish time at a final status.
    // Each gives whether it changed (and signalled) anything.
    bool updateStatus(const std::string& id, QueueEntryStatusDTO status, const std::optional<std::string>& error);
    bool updateModel(const std::string& id, const std::string& model);
    void entryFinished(const std::string& id, bool success) { entryCompleted_.emit(id, success); }
    // Drops final entries that finished more than `maxAge` seconds ago; an unreadable or missing
    // finish time keeps the entry. Signalled only when something went, which it gives.
    bool removeStale(double maxAge);

private:
    QueueEntryInfoDTO* findEntry(const std::string& id);

    std::vector<QueueEntryInfoDTO> entries_;
    HistoryRecorder recordFinished_;
    mutable sigc::signal<void()> changed_;
    mutable sigc::signal<void(const std::string&, bool)> entryCompleted_;
};

}  // namespace kessa::app::controller
