#pragma once
// foreign_call: the guarded call every export runs its work in. Nothing unwinds across the C
// boundary: BridgeError becomes call status 1 with the encoded error, every other failure status
// 2 with its message, and the export returns its zero value.
#include <string>
#include <string_view>
#include <type_traits>

#include "abi.hpp"
#include "faults.hpp"
#include "kessa/bridge/error.hpp"

namespace kessa::bridge::ffi {

inline constexpr bool kThrows = true;  // the operation may end with BridgeError
inline constexpr bool kQuiet = false;

// Status 1 with the encoded error. A null status drops the report.
void report_error(ForeignCallStatus* status, const BridgeError& e) noexcept;
// Status 2 with the message; a caught failure (not a conversion failure) is logged too.
void report_fault(ForeignCallStatus* status, std::string_view message, bool log) noexcept;
// The debug record naming the operation, when debug records are wanted.
void log_call(std::string_view name) noexcept;
template <class R, class Body>
R foreign_call(ForeignCallStatus* status, std::string_view name, bool throws, Body&& body) noexcept {
    log_call(name);
    try {
        return std::forward<Body>(body)();
    } catch (const BridgeError& e) {
        // An operation that may not fail with BridgeError never reports status 1.
        if (throws)
            report_error(status, e);
        else
            report_fault(status, e.message(), true);
    } catch (const ConversionFailure& f) {
        report_fault(status, "Failed to convert arg '" + f.arg + "': " + f.reason, false);
    } catch (const std::exception& e) {
        const std::string_view what = e.what();
        report_fault(status, what.empty() ? "Unknown panic!" : what, true);
    } catch (...) {
        report_fault(status, "Unknown panic!", true);
    }
    if constexpr (!std::is_void_v<R>) return R{};
}

}  // namespace kessa::bridge::ffi
