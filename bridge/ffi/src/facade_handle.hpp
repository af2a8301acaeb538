#pragma once
// The facade object as it crosses the C boundary: one allocation holding an atomic reference
// count and the facade, addressed by a pointer to the facade itself. The constructor hands out
// one reference, clone adds one, free and every method call consume one.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <utility>

#include "guarded_call.hpp"
#include "kessa/bridge/kessa_bridge.hpp"
#include "reentry.hpp"

namespace kessa::bridge::ffi {

inline constexpr std::string_view kNullPointerText = "assertion failed: !ptr.is_null()";

namespace detail {

struct alignas(std::max_align_t) ReferenceCount {
    std::atomic<std::uint64_t> strong{1};
};
inline constexpr std::size_t kHeader = sizeof(ReferenceCount);
static_assert(alignof(KessaBridge) <= alignof(ReferenceCount));

}  // namespace detail

// A new facade carrying one reference.
template <class... Args>
void* make_shared_facade(Args&&... args) {
    void* block = ::operator new(detail::kHeader + sizeof(KessaBridge));
    auto* count = new (block) detail::ReferenceCount;
    try {
        return new (static_cast<std::byte*>(block) + detail::kHeader) KessaBridge(std::forward<Args>(args)...);
    } catch (...) {
        count->~ReferenceCount();
        ::operator delete(block);
        throw;
    }
}

// One more reference; the process aborts if the count would pass the largest signed 64-bit value.
void* clone_reference(void* ptr) noexcept;
// One reference fewer; the last one destroys the facade and frees the allocation.
void release_reference(void* ptr) noexcept;

inline KessaBridge& facade_at(void* ptr) { return *static_cast<KessaBridge*>(ptr); }

inline constexpr bool kLocks = true;  // the operation takes the facade's lock
inline constexpr bool kNoLock = false;

// A method export's guarded call: it owns the caller's reference for this call and drops it on
// every path; an operation that takes the lock is refused from under one of this facade's own
// callbacks.
template <class Body>
auto method_call(void* ptr, ForeignCallStatus* status, std::string_view name, bool throws, bool locks, Body&& body) noexcept {
    using R = decltype(body(std::declval<KessaBridge&>()));
    return foreign_call<R>(status, name, throws, [&]() -> R {
        if (ptr == nullptr) throw Fault(std::string(kNullPointerText));
        struct Reference {
            void* ptr;
            ~Reference() { release_reference(ptr); }
        } reference{ptr};
        if (locks && inside_callback_of(ptr)) throw Fault(std::string(kReentryText));
        return body(facade_at(ptr));
    });
}

}  // namespace kessa::bridge::ffi
