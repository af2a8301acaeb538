#pragma once
// What a session file may hold. The restore refuses a file past either bound (and keeps it), so
// the save never writes one.
#include <cstddef>

namespace kessa::app::controller {

// Far above what the application writes: its terminals' texts make a large file of few values
// (a workspace with a sandbox is some 30 values, 1,500 of them about 50,000). The value count
// bounds the parse's memory, which grows with the number of values rather than the bytes:
// 28 MiB of tiny values cost gigabytes.
inline constexpr std::size_t kMaxSessionFileBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxSessionValues = 500'000;

}  // namespace kessa::app::controller
