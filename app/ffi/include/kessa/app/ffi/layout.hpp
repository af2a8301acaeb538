#pragma once
// The layouts of the bridge's records and enums on this side, and the hash over a record's fields.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "wire_layout.hpp"

namespace kessa::app::ffi {

using ::kessa::ffi::EnumLayout;
using ::kessa::ffi::RecordLayout;
using ::kessa::ffi::WireEnum;
using ::kessa::ffi::WireRecord;

namespace detail {

inline void hashCombine(std::size_t& seed, std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

template <class T>
std::size_t hashOf(const T& v) {
    return std::hash<T>{}(v);
}
template <class T>
std::size_t hashOf(const std::optional<T>& v) {
    return v ? hashOf(*v) + 1 : 0;  // absent and present-and-equal hash apart
}
template <class T>
std::size_t hashOf(const std::vector<T>& v) {
    std::size_t seed = v.size();
    for (const auto& item : v) hashCombine(seed, hashOf(item));
    return seed;
}

}  // namespace detail

// Hashes a record over all of its fields in declaration order.
template <WireRecord T>
struct RecordHash {
    std::size_t operator()(const T& v) const noexcept {
        std::size_t seed = 0;
        std::apply([&](auto... member) { (detail::hashCombine(seed, detail::hashOf(v.*member)), ...); },
                   RecordLayout<T>::members);
        return seed;
    }
};

}  // namespace kessa::app::ffi
