/*
 * Ties an object to the thread that owns GLib's default main context, and aborts the process when
 * that rule is broken. The context is acquired on construction and released on destruction.
 */
#include "kessa/app/controller/main_thread.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <glib.h>

namespace kessa::app::controller {

MainThread::MainThread(std::string_view owner) : owner_(owner), id_(std::this_thread::get_id()) {
    // Ownership is counted per thread, so the main loop running here later acquires it again.
    if (!g_main_context_acquire(g_main_context_default())) {
        std::fprintf(stderr, "kessa: %.*s must be made on the thread that runs the main loop\n",
                     static_cast<int>(owner_.size()), owner_.data());
        std::abort();
    }
}

MainThread::~MainThread() {
    // Only the thread that acquired the context may release it, so destruction elsewhere skips the
    // release.
    if (isCurrent()) g_main_context_release(g_main_context_default());
}

void MainThread::stop(const char* operation) const {
    std::fprintf(stderr, "kessa: %.*s::%s called off the main thread\n", static_cast<int>(owner_.size()),
                 owner_.data(), operation);
    std::abort();
}

}  // namespace kessa::app::controller
