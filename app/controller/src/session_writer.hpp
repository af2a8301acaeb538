#pragma once
// Writes session snapshots to the session file off the main loop: making the JSON from the state
// taken, serialising, comparing with the bytes written last and the atomic write run on a worker
// of their own, which no queue of other work holds up, one write at a time. A snapshot handed in
// while one is written waits; a newer one replaces it, so only the newest is written next and the
// completions of both hear its outcome.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kessa/base/json.hpp"

namespace kessa::app::controller {

class SessionWriter : public std::enable_shared_from_this<SessionWriter> {
public:
    // None on success, else the reason, naming the file.
    using Outcome = std::optional<std::string>;
    using Completion = std::function<void(const Outcome&)>;
    // Gives the file's content; called once, on whichever thread writes, so it must own what it reads.
    using Snapshot = std::function<base::json::OrderedJson()>;

    // Main thread. Returns at once; `completion` (may be empty) runs on the main loop.
    void writeAsync(std::filesystem::path path, Snapshot snapshot, Completion completion);
    // Main thread. Waits for the write in flight, then writes `snapshot` on this thread; a queued
    // snapshot is older and is dropped, its completions hearing this outcome.
    Outcome writeNow(std::filesystem::path path, Snapshot snapshot);
    // Every later snapshot is dropped unwritten, with success: the file at the path is one this
    // run must not replace.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }

private:
    struct Job {
        std::filesystem::path path;
        Snapshot snapshot;
        std::vector<Completion> completions;
        // Snapshots it replaced, unwritten: the state they hold is large, and goes on the worker.
        std::vector<Snapshot> superseded;
    };
    // What the last write wrote and the file it made, to tell an unchanged state.
    struct Written {
        std::filesystem::path path;
        std::string bytes;
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t mtimeNanoseconds = 0;
    };

    Outcome write(Job& job);  // whoever holds `busy_`
    void drain();                                     // on a worker, until nothing is queued
    static void deliver(std::vector<Completion> completions, const Outcome& outcome);

    std::mutex mutex_;
    std::condition_variable idle_;
    bool busy_ = false;
    bool held_ = false;
    std::optional<Job> queued_;
    std::optional<Written> written_;  // touched only by whoever holds `busy_`
};

}  // namespace kessa::app::controller
