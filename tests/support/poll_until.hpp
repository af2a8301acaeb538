#pragma once
// Waiting for what another process or thread does, with no main loop to run: the condition is
// checked every few milliseconds until it holds, with a limit only for when it never does.
#include <chrono>
#include <thread>

namespace testing_support {

// Checks `condition` until it holds or `limit` passes; gives whether it held.
template <class Condition>
bool pollUntil(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace testing_support
