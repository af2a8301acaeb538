#include "kessa/app/views/terminal_process_delegate.hpp"

#include <glibmm/main.h>

#include "kessa/app/oversight/services.hpp"

namespace kessa::app::views {

TerminalProcessDelegate::TerminalProcessDelegate(std::weak_ptr<oversight::Services> services, std::string workspaceId,
                                                 std::string panelId, std::function<void()> onShellReady)
    : workspaceId(std::move(workspaceId)),
      panelId(std::move(panelId)),
      services_(std::move(services)),
      onShellReady_(std::move(onShellReady)) {}

void TerminalProcessDelegate::fireShellReady() {
    if (shellReadyFired_) return;
    shellReadyFired_ = true;
    auto ready = std::move(onShellReady_);
    onShellReady_ = nullptr;
    if (ready) ready();
}

void TerminalProcessDelegate::later(std::function<void(TerminalProcessDelegate&)> step) {
    // A timeout of no delay, not an idle: an idle waits behind the drawing of the window's frames
    // and the terminal's output, so the overlay over a shell that has reported in could stay up
    // for several frames.
    Glib::signal_timeout().connect_once(
        [weak = weak_from_this(), step = std::move(step)] {
            if (auto self = weak.lock()) step(*self);
        },
        0);
}

void TerminalProcessDelegate::sizeChanged(long, long) {}

void TerminalProcessDelegate::titleChanged(const std::string&) {
    later([](TerminalProcessDelegate& self) { self.fireShellReady(); });
}

void TerminalProcessDelegate::currentDirectoryChanged(const std::optional<std::string>& directory) {
    if (!directory) return;
    later([directory = *directory](TerminalProcessDelegate& self) { self.directoryReported(directory); });
}

void TerminalProcessDelegate::processTerminated(std::optional<int>) {}

void TerminalProcessDelegate::directoryReported(const std::string& directory) {
    fireShellReady();
    if (auto services = services_.lock()) services->directoryReported(workspaceId, panelId, directory);
}

}  // namespace kessa::app::views
