#include "kessa/app/controller/background.hpp"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include <glib.h>

namespace kessa::app::controller::detail {

namespace {

// Enough for git, cost, prompt and port scans to overlap without one slow scan holding up the rest.
constexpr int kMaxWorkers = 8;

// Jobs queued or running. Never destroyed: a worker may still count down while the process exits.
struct Pending {
    std::mutex mutex;
    std::condition_variable none;
    int jobs = 0;
};

Pending& pending() {
    static auto* p = new Pending;
    return *p;
}

void runJob(gpointer data, gpointer) {
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(data));
    try {
        (*job)();
    } catch (const std::exception& e) {
        // No caller waits here to receive it, and a silently lost result would leave its
        // in-flight flag set for good.
        std::fprintf(stderr, "kessa: background work failed: %s\n", e.what());
        std::abort();
    }
    job.reset();  // what it captured goes before it counts as done
    auto& p = pending();
    std::lock_guard lock(p.mutex);
    if (--p.jobs == 0) p.none.notify_all();
}

GThreadPool* workerPool() {
    static GThreadPool* pool = g_thread_pool_new(runJob, nullptr, kMaxWorkers, FALSE, nullptr);
    return pool;
}

GThreadPool* saveWorker() {
    static GThreadPool* pool = g_thread_pool_new(runJob, nullptr, 1, FALSE, nullptr);
    return pool;
}

void queueOn(GThreadPool* pool, std::function<void()> job) {
    {
        auto& p = pending();
        std::lock_guard lock(p.mutex);
        ++p.jobs;
    }
    g_thread_pool_push(pool, new std::function<void()>(std::move(job)), nullptr);
}

}  // namespace

void runOnWorker(std::function<void()> job) { queueOn(workerPool(), std::move(job)); }

void runOnSaveWorker(std::function<void()> job) { queueOn(saveWorker(), std::move(job)); }

}  // namespace kessa::app::controller::detail

namespace kessa::app::controller {

bool waitForBackgroundWork(std::chrono::milliseconds limit) {
    auto& p = detail::pending();
    std::unique_lock lock(p.mutex);
    const auto none = [&] { return p.jobs == 0; };
    if (limit == std::chrono::milliseconds::max()) {
        p.none.wait(lock, none);
        return true;
    }
    return p.none.wait_for(lock, limit, none);
}

int endAfterBackgroundWork(int status, std::chrono::milliseconds limit) {
    if (waitForBackgroundWork(limit)) return status;
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace kessa::app::controller
