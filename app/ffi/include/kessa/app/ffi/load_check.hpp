#pragma once
// The load check: before the first call into the core, prove that the core library speaks the
// same binding contract (its version, then every interface checksum), then register the callback
// table. It runs once per process; a mismatch stops the program with advice to clean and rebuild.
#include <cstdint>

namespace kessa::app::ffi {

enum class InitializationResult : std::uint8_t {
    ok = 0,
    contractVersionMismatch = 1,
    apiChecksumMismatch = 2,
};

// The outcome, computed on first use; concurrent first callers wait for the one computation.
InitializationResult initializationResult();

// Consults the outcome; anything but ok stops the process with the mismatch's message.
void ensureInitialized();

}  // namespace kessa::app::ffi
