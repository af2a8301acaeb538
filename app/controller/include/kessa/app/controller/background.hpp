#pragma once
// Slow work off the main thread: runInBackground computes on a shared worker pool and hands the
// whole result back to the main loop, where alone application state may change.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <glibmm/main.h>

namespace kessa::app::controller {

namespace detail {
// Queues `job` on the shared worker pool. A job that throws stops the process.
void runOnWorker(std::function<void()> job);
// Queues `job` on a worker of its own, one job at a time, for writes of what the user would lose
// (the session): the shared pool's queue, which a burst of launcher runs or scans can fill for
// seconds, never holds them up. Counted among the jobs waited for, as the shared pool's are.
void runOnSaveWorker(std::function<void()> job);
}  // namespace detail

// Blocks until no job is queued or running, or until `limit` has passed; gives whether none is
// left. Results a job leaves for the main loop are not delivered here.
bool waitForBackgroundWork(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

// A program's last step: `return endAfterBackgroundWork(status);` from main. Exit destroys what a
// job may still be using (the loggers, a scanner's patterns), so the jobs are waited for; one
// still running after `limit` (a request near its own time limit) does not hold the quit up: the
// process then ends with `status` without running those destructors.
int endAfterBackgroundWork(int status, std::chrono::milliseconds limit = std::chrono::seconds(2));

// Runs `work()` on a worker, then `deliver(owner, result)` on the main loop through the default
// main context. Only a weak reference to `owner` leaves this thread: once the owner is gone the
// result is dropped. `work` must not touch the owner's state and must not throw; it puts failures
// into its result.
template <class Owner, class Work, class Deliver>
void runInBackground(const std::shared_ptr<Owner>& owner, Work work, Deliver deliver) {
    using Result = std::invoke_result_t<Work&>;
    // Shared by the worker and the main loop; whichever lets go last frees it, so the callables
    // are emptied where they ran: `work` on the worker, `deliver` and the result on the main loop.
    struct HandOff {
        std::weak_ptr<Owner> owner;
        std::optional<Work> work;
        std::optional<Deliver> deliver;
        std::optional<Result> result;
    };
    auto handOff = std::make_shared<HandOff>(HandOff{owner, std::move(work), std::move(deliver), std::nullopt});
    detail::runOnWorker([handOff] {
        handOff->result.emplace((*handOff->work)());
        handOff->work.reset();
        Glib::MainContext::get_default()->invoke([handOff] {
            if (auto strong = handOff->owner.lock()) (*handOff->deliver)(*strong, std::move(*handOff->result));
            handOff->deliver.reset();
            handOff->result.reset();
            return false;
        });
    });
}

}  // namespace kessa::app::controller
