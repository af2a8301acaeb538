// Workspaces, panes and panels.
#include <fmt/format.h>

#include "kessa/bridge/kessa_bridge.hpp"
#include "lock_rules.hpp"
#include "path_text.hpp"

namespace kessa::bridge {
using detail::faulting;
using detail::on_active;
using detail::quiet;
using detail::read_id;
using detail::throwing;

namespace {

// Turns "no active workspace" into an exception, so callers can work on a plain reference. It
// refers to an object the workspace manager holds, so it is used only inside the locked callback
// that supplied `s`.
core::Workspace& active_or_throw(BridgeState& s) {
    core::Workspace* w = s.workspace_manager.active();
    if (!w) throw BridgeError::workspace_not_found();
    return *w;
}

// Takes the result by value so that the value can be moved out. An error becomes a BridgeError
// that leaves the enclosing callback at once, which skips the steps after the call, such as the
// layout notification.
template <class T>
T value_or_throw(base::Result<T, core::CoreError> r) {
    if (!r) throw BridgeError::from(r.error());
    return std::move(r).value();
}

// Called only after the change has succeeded, so the UI does not hear about a split or close that
// failed.
void pane_layout_changed(BridgeState& s, const core::Workspace& w) {
    s.notify([&](UiCallback& cb) { cb.pane_layout_changed(w.id.to_string()); });
}

SplitResult split_result(const core::NewPane& made) {
    return SplitResult{made.pane_id.to_string(), made.panel_id.to_string()};
}

}  // namespace

std::vector<WorkspaceInfo> KessaBridge::list_workspaces() {
    return faulting(state_, [](BridgeState& s) {
        std::vector<WorkspaceInfo> out;
        for (const auto& w : s.workspace_manager.workspaces()) out.push_back(workspace_to_info(w));
        return out;
    });
}

std::optional<WorkspaceInfo> KessaBridge::active_workspace() {
    return quiet(state_, [](BridgeState& s) -> std::optional<WorkspaceInfo> {
        const core::Workspace* w = s.workspace_manager.active();
        if (!w) return std::nullopt;
        return workspace_to_info(*w);
    });
}

WorkspaceInfo KessaBridge::create_workspace(const std::string& title, const std::string& cwd) {
    // Checked before the lock is taken and before anything is created, so a refused folder leaves
    // no workspace behind.
    if (detail::holds_nul(cwd)) throw BridgeError::invalid_operation(std::string(detail::kFolderHoldsNul));
    // Stays empty when no UI callback is registered, and the second hold of the lock is then
    // skipped.
    std::optional<std::string> announce;
    WorkspaceInfo info = throwing(state_, [&](BridgeState& s) {
        const core::Workspace& w = s.workspace_manager.create(title, cwd);
        // The id is copied out as text because `w` must not be used once this hold of the lock
        // ends.
        if (s.ui_callback) announce = w.id.to_string();
        return workspace_to_info(w);
    });
    // The callbacks run under a second hold of the lock; another caller may have changed the
    // state in between, but they still name the workspace made here.
    if (announce) {
        state_->with([&](BridgeState& s, bool poisoned) {
            // The workspace already exists at this point, so a poisoned state only drops the
            // callbacks; the caller still gets its info.
            if (poisoned) return;
            s.notify([&](UiCallback& cb) {
                cb.workspace_list_changed();
                cb.workspace_changed(*announce);
            });
        });
    }
    return info;
}

// A well-formed id that matches no workspace gives false and sends no callback; it is not an error
// here.
bool KessaBridge::select_workspace(const std::string& id) {
    const base::Uuid uuid = read_id(id);
    return throwing(state_, [&](BridgeState& s) {
        if (!s.workspace_manager.select_by_id(uuid)) return false;
        // Passes on the id as the caller spelled it, whereas create_workspace and close_workspace
        // send the text made by to_string().
        s.notify([&](UiCallback& cb) { cb.workspace_changed(id); });
        return true;
    });
}

bool KessaBridge::close_workspace(const std::string& id) {
    const base::Uuid uuid = read_id(id);
    return throwing(state_, [&](BridgeState& s) {
        if (!s.workspace_manager.close_by_id(uuid)) return false;
        s.notify([&](UiCallback& cb) {
            cb.workspace_list_changed();
            // Read after the close, so it names whichever workspace is active now. With none left
            // active, only the list change is announced.
            if (const core::Workspace* now = s.workspace_manager.active()) cb.workspace_changed(now->id.to_string());
        });
        return true;
    });
}

// An unknown id throws here, where select_workspace and close_workspace return false, so the only
// value returned is true.
bool KessaBridge::rename_workspace(const std::string& id, const std::string& title) {
    const base::Uuid uuid = read_id(id);
    return throwing(state_, [&](BridgeState& s) {
        core::Workspace* w = s.workspace_manager.get_mut(uuid);
        if (!w) throw BridgeError::workspace_not_found();
        w->title = title;
        s.notify([](UiCallback& cb) { cb.workspace_list_changed(); });
        return true;
    });
}

SplitResult KessaBridge::split_terminal(SplitOrientation orientation) {
    return throwing(state_, [&](BridgeState& s) {
        core::Workspace& w = active_or_throw(s);
        auto made = value_or_throw(w.split_terminal(to_core(orientation)));
        pane_layout_changed(s, w);
        return split_result(made);
    });
}

SplitResult KessaBridge::split_browser(const std::string& url, SplitOrientation orientation) {
    return throwing(state_, [&](BridgeState& s) {
        core::Workspace& w = active_or_throw(s);
        auto made = value_or_throw(w.split_browser(url, to_core(orientation)));
        pane_layout_changed(s, w);
        return split_result(made);
    });
}

std::string KessaBridge::add_browser_panel(const std::string& url) {
    return throwing(state_, [&](BridgeState& s) {
        core::Workspace& w = active_or_throw(s);
        return value_or_throw(w.add_browser_to_focused_pane(url)).to_string();
    });
}

void KessaBridge::close_pane() {
    throwing(state_, [&](BridgeState& s) {
        core::Workspace& w = active_or_throw(s);
        // There is no value to hand on, so the error is checked directly and not through
        // value_or_throw.
        if (auto closed = w.close_pane(w.focused_pane_id); !closed) throw BridgeError::from(closed.error());
        pane_layout_changed(s, w);
    });
}

// Looks only in the active workspace: the id of a panel in another workspace ends in
// panel_not_found. The result is the flag from Workspace::close_panel, not a success flag; a
// failed close throws, so false still means the panel was closed.
bool KessaBridge::close_panel(const std::string& panel_id) {
    const base::Uuid panel = read_id(panel_id);
    return throwing(state_, [&](BridgeState& s) {
        core::Workspace& w = active_or_throw(s);
        auto pane = w.pane_for_panel(panel);
        if (!pane) throw BridgeError::panel_not_found();
        bool emptied = value_or_throw(w.close_panel(*pane, panel));
        pane_layout_changed(s, w);
        return emptied;
    });
}

// An unreadable id, no active workspace and a panel the workspace does not select all give the
// same false.
bool KessaBridge::select_panel(const std::string& panel_id) {
    auto panel = detail::try_read_id(panel_id);
    if (!panel) return false;
    return quiet(state_, [&](BridgeState& s) {
        core::Workspace* w = s.workspace_manager.active();
        return w && w->select_panel(*panel);
    });
}

void KessaBridge::next_panel() {
    // The result is dropped, so callers are not told whether the selection moved.
    on_active(state_, [](core::Workspace& w) { (void)w.next_panel(); });
}
void KessaBridge::prev_panel() {
    on_active(state_, [](core::Workspace& w) { (void)w.prev_panel(); });
}
void KessaBridge::focus_next_pane() {
    on_active(state_, [](core::Workspace& w) { w.focus_next_pane(); });
}
void KessaBridge::focus_prev_pane() {
    on_active(state_, [](core::Workspace& w) { w.focus_prev_pane(); });
}

// The match is exact, so "Next" is refused. The active workspace is looked up first: with none,
// even an unknown direction reports workspace_not_found.
void KessaBridge::focus_direction(const std::string& direction) {
    throwing(state_, [&](BridgeState& s) {
        core::Workspace& w = active_or_throw(s);
        if (direction == "next")
            w.focus_next_pane();
        else if (direction == "prev")
            w.focus_prev_pane();
        else
            throw BridgeError::invalid_operation(
                fmt::format("Unknown direction: {}. Use 'next' or 'prev'", direction));
    });
}

std::vector<PanelInfo> KessaBridge::list_panels() {
    return faulting(state_, [](BridgeState& s) {
        std::vector<PanelInfo> out;
        // Without an active workspace the list is simply empty. Otherwise the panels come in the
        // order of the workspace's own container.
        if (const core::Workspace* w = s.workspace_manager.active())
            for (const auto& [id, panel] : w->panels) out.push_back(panel_to_info(panel));
        return out;
    });
}

std::optional<PanelInfo> KessaBridge::focused_panel() {
    return quiet(state_, [](BridgeState& s) -> std::optional<PanelInfo> {
        const core::Workspace* w = s.workspace_manager.active();
        // Folds two cases into one null: no active workspace, and an active one without a focused
        // panel.
        const core::PanelInfo* p = w ? w->focused_panel() : nullptr;
        if (!p) return std::nullopt;
        return panel_to_info(*p);
    });
}

}  // namespace kessa::bridge
