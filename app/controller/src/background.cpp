#include "kessa/app/controller/background.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include <glib.h>

namespace kessa::app::controller::detail {

namespace {

// Enough for git, cost, prompt and port scans to overlap without one slow scan holding up the rest.
constexpr int kMaxWorkers = 8;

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
}

GThreadPool* workerPool() {
    static GThreadPool* pool = g_thread_pool_new(runJob, nullptr, kMaxWorkers, FALSE, nullptr);
    return pool;
}

}  // namespace

void runOnWorker(std::function<void()> job) {
    g_thread_pool_push(workerPool(), new std::function<void()>(std::move(job)), nullptr);
}

}  // namespace kessa::app::controller::detail
