#pragma once
// What the generated proxy methods are written with: lowering arguments, lifting results, and
// the rule that a non-throwing operation answered against the contract throws ContractViolation.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "kessa/app/ffi/call.hpp"
#include "kessa/app/ffi/converters.hpp"
#include "kessa/app/ffi/handle_map.hpp"
#include "kessa/app/ffi/ui_callback.hpp"

namespace kessa::app::ffi {

// A lowered argument buffer: it passes to the core with the call; if the call is never made (a
// later argument failed to lower) it is handed back.
class Argument {
public:
    explicit Argument(ForeignBuffer buf) : buf_(buf) {}
    ~Argument() {
        if (owned_) deallocate(buf_);
    }
    Argument(const Argument&) = delete;
    Argument& operator=(const Argument&) = delete;

    ForeignBuffer pass() {
        owned_ = false;
        return buf_;
    }

private:
    ForeignBuffer buf_;
    bool owned_ = true;
};

inline Argument lowerText(std::string_view text) { return Argument(bufferFrom(text)); }

template <class T>
Argument lowerArgument(const T& value) {
    return Argument(ForeignBufferConverter<T>::lower(value));
}

inline std::int8_t lowerBool(bool value) { return value ? 1 : 0; }

// A text result: the whole buffer as UTF-8 (none when it has no storage), then handed back.
std::string liftText(ForeignBuffer buf);

template <class R, class Raw>
R liftResult(Raw raw) {
    if constexpr (std::is_same_v<R, bool>)
        return raw != 0;
    else if constexpr (std::is_same_v<R, std::uint64_t> || std::is_same_v<R, double>)
        return raw;
    else if constexpr (std::is_same_v<R, std::string>)
        return liftText(raw);
    else
        return ForeignBufferConverter<R>::lift(raw);
}

// One operation: the call, its status check with `onError` (the BridgeError lift, or none for a
// non-throwing operation) and the lift of its result.
template <class R, class Call>
R foreignMethod(std::string_view operation, ErrorHandler onError, Call&& call) {
    auto run = [&]() -> R {
        if constexpr (std::is_void_v<R>)
            makeForeignCall(call, onError);
        else
            return liftResult<R>(makeForeignCall(call, onError));
    };
    if (onError != nullptr) return run();
    try {
        return run();
    } catch (const ForeignInternalError& e) {
        throw ContractViolation(operation, e);
    }
}

// The one map of UiCallback objects, shared by setUiCallback and the callback table.
HandleMap<UiCallback>& uiCallbackHandles();

}  // namespace kessa::app::ffi
