#pragma once
// TerminalFontSize: the font size every terminal shows in this run. It is the configured
// "font-size" until a zoom command sets a size of its own (8 to 32 points), and again after a
// reset or a change of the configured size. Never saved. Owned by CoreBridge and changed on its
// thread only; the terminals and the status bar follow its signal, so they never disagree.
#include <optional>

#include "kessa/app/controller/topic_signal.hpp"

namespace kessa::app::controller {

class Configuration;

class TerminalFontSize {
public:
    static constexpr double kSmallest = 8, kLargest = 32;  // what zooming reaches

    // Follows the configuration's changes of "font-size" from here on.
    explicit TerminalFontSize(const Configuration& configuration);
    ~TerminalFontSize() { followed_.disconnect(); }
    TerminalFontSize(const TerminalFontSize&) = delete;
    TerminalFontSize& operator=(const TerminalFontSize&) = delete;

    double points() const;  // the size shown
    bool zoomed() const { return zoomed_.has_value(); }
    // Signalled whenever the size shown may have changed.
    ConnectOnly<void()> signalChanged() const { return ConnectOnly<void()>(changed_); }

    void zoomTo(double points);  // kept within kSmallest to kLargest
    void zoomBy(double delta) { zoomTo(points() + delta); }
    void reset();  // the configured size again

private:
    const Configuration& configuration_;
    std::optional<double> zoomed_;
    mutable sigc::signal<void()> changed_;
    sigc::connection followed_;  // to the configuration's changes
};

}  // namespace kessa::app::controller
