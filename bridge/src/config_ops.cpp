// Configuration and the notifications of the active workspace.
#include "kessa/bridge/kessa_bridge.hpp"
#include "lock_rules.hpp"

namespace kessa::bridge {
using detail::faulting;
using detail::on_active;
using detail::quiet;

// The entries are copied into a vector of their own, so the result does not refer to the shared
// state after the call.
std::vector<ConfigEntry> KessaBridge::config_all() {
    return faulting(state_, [](BridgeState& s) {
        std::vector<ConfigEntry> out;
        for (const auto& [key, value] : s.config.values()) out.push_back(ConfigEntry{key, value});
        return out;
    });
}

std::optional<std::string> KessaBridge::config_get(const std::string& key) {
    return quiet(state_, [&](BridgeState& s) { return s.config.get(key); });
}

void KessaBridge::config_set(const std::string& key, const std::string& value) {
    quiet(state_, [&](BridgeState& s) {
        s.config.set(key, value);
        // Comes after the set, so a callback that reads the configuration finds the new value. It
        // names no key, so the receiver has to reread what it needs.
        s.notify([](UiCallback& cb) { cb.config_changed(); });
    });
}

double KessaBridge::config_font_size() {
    return faulting(state_, [](BridgeState& s) { return s.config.font_size(); });
}

std::string KessaBridge::config_font_family() {
    return faulting(state_, [](BridgeState& s) { return s.config.font_family(); });
}

// Without an id the active workspace is used. An id that cannot be read or that names no workspace
// gives an empty list, just as a missing active workspace does, so callers cannot tell these cases
// from a workspace without notifications.
std::vector<NotificationInfo> KessaBridge::list_notifications(const std::optional<std::string>& workspace_id) {
    return faulting(state_, [&](BridgeState& s) {
        std::vector<NotificationInfo> out;
        const core::Workspace* w = nullptr;
        if (!workspace_id) {
            w = s.workspace_manager.active();
        } else if (auto id = detail::try_read_id(*workspace_id)) {
            w = s.workspace_manager.get(*id);
        }
        if (w)
            for (const auto& n : w->notifications.notifications()) out.push_back(notification_to_info(n));
        return out;
    });
}

void KessaBridge::mark_notification_read(const std::string& notification_id) {
    // An unreadable id is dropped without an error and before the state is touched. A readable one
    // is looked up in the active workspace only.
    auto id = detail::try_read_id(notification_id);
    if (!id) return;
    on_active(state_, [&](core::Workspace& w) { w.notifications.mark_read(*id); });
}

void KessaBridge::mark_all_notifications_read() {
    on_active(state_, [](core::Workspace& w) { w.notifications.mark_all_read(); });
}

void KessaBridge::clear_notifications() {
    on_active(state_, [](core::Workspace& w) { w.notifications.clear(); });
}

std::uint64_t KessaBridge::unread_notification_count() {
    return quiet(state_, [](BridgeState& s) -> std::uint64_t {
        const core::Workspace* w = s.workspace_manager.active();
        // Without an active workspace the count is 0.
        return w ? w->notifications.unread_count() : 0;
    });
}

}  // namespace kessa::bridge
