#pragma once
// The ForeignInternalError an operation throws, or none.
#include <optional>

#include "kessa/app/ffi/errors.hpp"

template <class F>
std::optional<kessa::app::ffi::ForeignInternalError> internalErrorOf(F&& op) {
    try {
        op();
    } catch (const kessa::app::ffi::ForeignInternalError& e) {
        return e;
    }
    return std::nullopt;
}
