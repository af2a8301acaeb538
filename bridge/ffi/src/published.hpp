#pragma once
// The version and checksum values the exports publish. Test builds of the library override them
// with compile definitions to stand for a core built from other sources:
//   KESSA_FFI_TEST_CONTRACT_VERSION=n        publishes n as the contract version;
//   KESSA_FFI_TEST_SKEWED_CHECKSUM="export"  publishes another value for that checksum export;
//   KESSA_FFI_TEST_TRACE                     prints each checksum call and the table registration
//                                            to standard error.
#include <cstdint>
#include <string_view>

namespace kessa::bridge::ffi {

std::uint16_t published_checksum(std::string_view export_name, std::uint16_t value);
std::uint32_t published_contract_version(std::uint32_t value);
void trace_registration();

}  // namespace kessa::bridge::ffi
