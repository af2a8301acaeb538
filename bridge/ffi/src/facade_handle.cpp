/*
 * Keeps the facade's reference count, found by stepping back kHeader bytes from the facade
 * pointer, so both functions need a live pointer that make_shared_facade returned.
 */
#include "facade_handle.hpp"

#include <cstdlib>
#include <limits>

namespace kessa::bridge::ffi {

namespace {

detail::ReferenceCount& count_of(void* ptr) {
    return *std::launder(reinterpret_cast<detail::ReferenceCount*>(static_cast<std::byte*>(ptr) - detail::kHeader));
}

}  // namespace

void* clone_reference(void* ptr) noexcept {
    const std::uint64_t before = count_of(ptr).strong.fetch_add(1, std::memory_order_relaxed);
    if (before > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) std::abort();
    return ptr;
}

void release_reference(void* ptr) noexcept {
    detail::ReferenceCount& count = count_of(ptr);
    if (count.strong.fetch_sub(1, std::memory_order_release) != 1) return;
    // Pairs with the release decrements: other threads' last uses of the facade happen before its
    // destructor runs.
    std::atomic_thread_fence(std::memory_order_acquire);
    facade_at(ptr).~KessaBridge();
    count.~ReferenceCount();
    ::operator delete(static_cast<void*>(&count));
}

}  // namespace kessa::bridge::ffi
