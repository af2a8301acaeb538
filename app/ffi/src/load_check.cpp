/*
 * Compares the core's contract version and checksums with the expected table and registers the
 * callback table only when all agree. The outcome is kept for the life of the process, and
 * ensureInitialized turns a mismatch into a fatal stop.
 */
#include "kessa/app/ffi/load_check.hpp"

#include <string>

#include "kessa/app/ffi/call.hpp"
#include "load_check_table.hpp"

namespace kessa::app::ffi {

namespace {

constexpr std::string_view kAdvice = "try cleaning and rebuilding your project";

// The first mismatching checksum export, for the stop message.
std::string_view firstMismatch;

InitializationResult runCheck() {
    if (ffi_kessa_bridge_contract_version() != kExpectedContractVersion)
        return InitializationResult::contractVersionMismatch;
    for (std::size_t i = 0; i < kExpectedChecksumCount; ++i) {
        const ExpectedChecksum& expected = kExpectedChecksums[i];
        if (expected.function() != expected.value) {
            // Written before the outcome is complete, so a caller that sees apiChecksumMismatch
            // can read it without a lock.
            firstMismatch = expected.exportName;
            return InitializationResult::apiChecksumMismatch;
        }
    }
    // Comes last, so a core that failed a comparison never receives the table. The core is given a
    // pointer to a namespace-scope constant, not to a local.
    kessa_bridge_fn_init_callback_vtable_uicallback(&kUiCallbackVTable);
    return InitializationResult::ok;
}

}  // namespace

InitializationResult initializationResult() {
    static const InitializationResult outcome = runCheck();
    return outcome;
}

void ensureInitialized() {
    switch (initializationResult()) {
    case InitializationResult::ok:
        return;
    case InitializationResult::contractVersionMismatch:
        fatalError("Kessa bridge contract version mismatch: the core library speaks another binding contract; " +
                   std::string(kAdvice));
    case InitializationResult::apiChecksumMismatch:
        fatalError("Kessa bridge API checksum mismatch (" + std::string(firstMismatch) + "); " + std::string(kAdvice));
    }
}

}  // namespace kessa::app::ffi
