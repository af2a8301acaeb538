#pragma once
// TerminalProcessDelegate: the receiver of one terminal panel's events. It turns the first
// title or directory report into the shell-ready signal, and hands each directory report as it
// came to the oversight services, which store and audit it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kessa/app/views/terminal_view.hpp"

namespace kessa::app::oversight {
class Services;
}

namespace kessa::app::views {

class TerminalProcessDelegate : public TerminalEventReceiver,
                                public std::enable_shared_from_this<TerminalProcessDelegate> {
public:
    TerminalProcessDelegate(std::weak_ptr<oversight::Services> services, std::string workspaceId,
                            std::string panelId, std::function<void()> onShellReady);

    // Runs onShellReady the first time only, then lets go of it.
    void fireShellReady();
    bool shellReadyFired() const { return shellReadyFired_; }

    void sizeChanged(long columns, long rows) override;
    void titleChanged(const std::string& title) override;
    void currentDirectoryChanged(const std::optional<std::string>& directory) override;
    void processTerminated(std::optional<int> exitCode) override;

    const std::string workspaceId;
    const std::string panelId;

private:
    void directoryReported(const std::string& directory);
    // Runs `step` on a later turn of the main loop, when this delegate still exists.
    void later(std::function<void(TerminalProcessDelegate&)> step);

    std::weak_ptr<oversight::Services> services_;
    std::function<void()> onShellReady_;
    bool shellReadyFired_ = false;
};

}  // namespace kessa::app::views
