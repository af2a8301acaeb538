#pragma once
// A store's change signal as others see it: they may connect to it, and only the store emits.
// Stores keep their signals mutable and hand them out from const functions: connecting changes
// nothing a store holds, so a view given the store read-only still follows it.
#include <utility>

#include <sigc++/signal.h>

namespace kessa::app::controller {

template <typename Signature>
class ConnectOnly;

template <typename Result, typename... Args>
class ConnectOnly<Result(Args...)> {
public:
    explicit ConnectOnly(sigc::signal<Result(Args...)>& signal) : signal_(signal) {}
    // gtkmm widgets are sigc::trackable: a slot bound to a destroyed one is disconnected.
    template <typename Slot>
    sigc::connection connect(Slot&& slot) {
        return signal_.connect(std::forward<Slot>(slot));
    }

private:
    sigc::signal<Result(Args...)>& signal_;
};

}  // namespace kessa::app::controller
