// The session file and the closed-workspace history.
#include <unordered_set>

#include "kessa/base/log.hpp"
#include "kessa/bridge/kessa_bridge.hpp"
#include "lock_rules.hpp"

namespace kessa::bridge {
using detail::faulting;
using detail::quiet;
using detail::throwing;

void KessaBridge::save_session() {
    throwing(state_, [](BridgeState& s) {
        if (auto saved = s.session_store.save(s.workspace_manager.to_snapshot()); !saved)
            throw BridgeError::persistence_error(saved.error().message());
    });
}

SessionInfo KessaBridge::restore_session() {
    return throwing(state_, [](BridgeState& s) {
        auto loaded = s.session_store.load();
        if (!loaded) throw BridgeError::persistence_error(loaded.error().message());
        if (!loaded->has_value()) return SessionInfo{false, 0};
        const core::AppSnapshot& snapshot = **loaded;

        // Ids must stay unique in the list, or every lookup by id would find only the first of
        // them: a saved workspace that is already there (a second restore, or an id repeated in
        // the file) is left out.
        std::unordered_set<base::Uuid> present;
        for (const auto& w : s.workspace_manager.workspaces()) present.insert(w.id);
        std::uint64_t restored = 0;
        for (const auto& saved : snapshot.workspaces) {
            if (!present.insert(saved.id).second) continue;
            s.workspace_manager.add(core::Workspace::restore_from_snapshot(saved));
            ++restored;
        }
        if (restored > 0 && snapshot.active_workspace_id)
            (void)s.workspace_manager.select_by_id(*snapshot.active_workspace_id);
        return SessionInfo{restored > 0, restored};
    });
}

std::vector<ClosedWorkspaceInfo> KessaBridge::history_list() {
    return faulting(state_, [](BridgeState& s) {
        std::vector<ClosedWorkspaceInfo> out;
        for (const auto& entry : s.history.entries) out.push_back(closed_ws_to_info(entry));
        return out;
    });
}

WorkspaceInfo KessaBridge::history_reopen(const std::string& id) {
    const base::Uuid original = detail::read_id(id);
    return throwing(state_, [&](BridgeState& s) {
        auto entry = s.history.remove(original);
        if (!entry) throw BridgeError::workspace_not_found();
        core::Workspace& w = s.workspace_manager.create(entry->title, entry->cwd);
        // The answer describes the workspace as made, before its tag comes back.
        WorkspaceInfo info = workspace_to_info(w);
        w.tag = entry->tag;
        if (auto saved = s.history_store.save(s.history); !saved)
            base::log::get("kessa_bridge")->warn("Failed to save history after reopen: {}", saved.error().message());
        s.notify([&](UiCallback& cb) {
            cb.workspace_list_changed();
            cb.workspace_changed(info.id);
        });
        return info;
    });
}

void KessaBridge::history_clear() {
    quiet(state_, [](BridgeState& s) {
        s.history.clear();
        if (auto saved = s.history_store.save(s.history); !saved)
            base::log::get("kessa_bridge")->warn("Failed to save history after clear: {}", saved.error().message());
    });
}

}  // namespace kessa::bridge
