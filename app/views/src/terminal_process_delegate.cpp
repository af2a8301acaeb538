#include "kessa/app/views/terminal_process_delegate.hpp"

#include <glib.h>
#include <glibmm/main.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/views/terminal_audit.hpp"

namespace kessa::app::views {

std::optional<std::string> localDirectoryReport(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (!uri.starts_with(kScheme)) return std::nullopt;
    std::string_view rest = uri.substr(kScheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost" && host != g_get_host_name()) return std::nullopt;
    return std::string(kScheme) + std::string(rest.substr(slash));
}

TerminalProcessDelegate::TerminalProcessDelegate(std::weak_ptr<controller::CoreBridge> bridge, std::string workspaceId,
                                                 std::string panelId, std::function<void()> onShellReady)
    : workspaceId(std::move(workspaceId)),
      panelId(std::move(panelId)),
      bridge_(std::move(bridge)),
      onShellReady_(std::move(onShellReady)) {}

void TerminalProcessDelegate::fireShellReady() {
    if (shellReadyFired_) return;
    shellReadyFired_ = true;
    auto ready = std::move(onShellReady_);
    onShellReady_ = nullptr;
    if (ready) ready();
}

void TerminalProcessDelegate::later(std::function<void(TerminalProcessDelegate&)> step) {
    Glib::signal_idle().connect_once([weak = weak_from_this(), step = std::move(step)] {
        if (auto self = weak.lock()) step(*self);
    });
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
    auto bridge = bridge_.lock();
    if (!bridge) return;
    const auto local = localDirectoryReport(directory);
    if (!local) return;
    bridge->updatePanelCwd(workspaceId, panelId, *local);
    // Every report that names a sensitive place is recorded again: each is a separate visit.
    for (const auto& finding : oversight::AuditScanner::scan(*local).sensitiveFiles)
        bridge->appendAuditEvent(sensitivePathEvent(*bridge, workspaceId, panelId, finding, "Sensitive file path: "));
}

}  // namespace kessa::app::views
