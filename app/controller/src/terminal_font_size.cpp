/*
 * Keeps an optional zoom over the configured font size; the zoom wins until it is reset or the
 * "font-size" key changes.
 */
#include "kessa/app/controller/terminal_font_size.hpp"

#include <algorithm>

#include "kessa/app/controller/configuration.hpp"

namespace kessa::app::controller {

TerminalFontSize::TerminalFontSize(const Configuration& configuration) : configuration_(configuration) {
    followed_ = configuration_.signalChanged().connect([this](const ChangedKeys& keys) {
        if (keys.contains("font-size")) reset();
    });
}

double TerminalFontSize::points() const { return zoomed_ ? *zoomed_ : configuration_.number("font-size"); }

void TerminalFontSize::zoomTo(double points) {
    zoomed_ = std::clamp(points, kSmallest, kLargest);
    changed_.emit();
}

void TerminalFontSize::reset() {
    zoomed_.reset();
    // Emitted even when no zoom was set, because the configured size underneath may be what
    // changed.
    changed_.emit();
}

}  // namespace kessa::app::controller
