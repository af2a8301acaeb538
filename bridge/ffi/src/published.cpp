/*
 * Hands the contract version and checksums through unchanged unless a test definition replaces
 * them at compile time.
 */
#include "published.hpp"

#include <cstdio>

namespace kessa::bridge::ffi {

std::uint16_t published_checksum([[maybe_unused]] std::string_view export_name, std::uint16_t value) {
#ifdef KESSA_FFI_TEST_TRACE
    // A string_view need not end in NUL, so its length is passed as the precision.
    std::fprintf(stderr, "checksum called: %.*s\n", static_cast<int>(export_name.size()), export_name.data());
#endif
#ifdef KESSA_FFI_TEST_SKEWED_CHECKSUM
    // XOR with a nonzero mask always changes the value: 0 becomes 0x5a5a.
    if (export_name == KESSA_FFI_TEST_SKEWED_CHECKSUM) return static_cast<std::uint16_t>(value ^ 0x5a5a);
#endif
    return value;
}

std::uint32_t published_contract_version([[maybe_unused]] std::uint32_t value) {
#ifdef KESSA_FFI_TEST_CONTRACT_VERSION
    return KESSA_FFI_TEST_CONTRACT_VERSION;
#else
    return value;
#endif
}

void trace_registration() {
#ifdef KESSA_FFI_TEST_TRACE
    std::fprintf(stderr, "callback table registered\n");
#endif
}

}  // namespace kessa::bridge::ffi
