#pragma once
// HandleMap: objects waiting to be called by the core, each under a 64-bit handle. Handles count
// up from 1 and are never reused; the lock is held only for the map access, so a callback may
// itself add or remove handles.
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "kessa/app/ffi/errors.hpp"

namespace kessa::app::ffi {

template <class T>
class HandleMap {
public:
    std::uint64_t insert(std::shared_ptr<T> obj) {
        std::lock_guard guard(lock_);
        const std::uint64_t handle = currentHandle_++;
        map_.emplace(handle, std::move(obj));
        return handle;
    }

    // The object, kept alive for the caller; unexpectedStaleHandle when absent.
    std::shared_ptr<T> get(std::uint64_t handle) const {
        std::lock_guard guard(lock_);
        auto it = map_.find(handle);
        if (it == map_.end()) throw ForeignInternalError(ForeignInternalError::Case::unexpectedStaleHandle);
        return it->second;
    }

    // The removed object, so that it is dropped outside the lock; unexpectedStaleHandle when absent.
    std::shared_ptr<T> remove(std::uint64_t handle) {
        std::lock_guard guard(lock_);
        auto it = map_.find(handle);
        if (it == map_.end()) throw ForeignInternalError(ForeignInternalError::Case::unexpectedStaleHandle);
        std::shared_ptr<T> removed = std::move(it->second);
        map_.erase(it);
        return removed;
    }

private:
    mutable std::mutex lock_;
    std::unordered_map<std::uint64_t, std::shared_ptr<T>> map_;
    std::uint64_t currentHandle_ = 1;
};

}  // namespace kessa::app::ffi
