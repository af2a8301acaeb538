#include "kessa/app/views/workspace_view.hpp"

#include <algorithm>
#include <set>

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/root.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/views/browser_pane.hpp"
#include "kessa/app/views/split_container.hpp"
#include "kessa/app/views/terminal_view.hpp"
#include "kessa/app/views/theme.hpp"
#include "kessa/app/views/widget_tree.hpp"

namespace kessa::app::views {

WorkspaceView::WorkspaceView(std::shared_ptr<controller::CoreBridge> bridgeIn)
    : Gtk::Box(Gtk::Orientation::VERTICAL), bridge(std::move(bridgeIn)), self_(std::make_shared<WorkspaceView*>(this)) {
    set_hexpand(true);
    set_vexpand(true);
    add_css_class(std::string(KessaTheme::cssClass(KessaTheme::Role::backgroundColor)));
    // At start-up the panes are built before the window is shown.
    signal_map().connect([this] { focusFocusedPanel(); });
}

WorkspaceView::~WorkspaceView() {
    self_.reset();
    for (auto& [id, container] : containers) detachFromParent(*container);
}

SplitContainer& WorkspaceView::makeContainer(const std::string& id) {
    auto container = std::make_unique<SplitContainer>(bridge, id);
    container->onGitDiff = [weak = std::weak_ptr<WorkspaceView*>(self_)] {
        if (auto self = weak.lock(); self && (*self)->onGitDiff) (*self)->onGitDiff();
    };
    container->onRebuilt = [weak = std::weak_ptr<WorkspaceView*>(self_), id] {
        if (auto self = weak.lock(); self && (*self)->activeWorkspaceId == id) (*self)->focusFocusedPanel();
    };
    auto& made = *container;
    containers[id] = std::move(container);
    return made;
}

void WorkspaceView::dropContainer(const std::string& id) {
    auto found = containers.find(id);
    if (found == containers.end()) return;
    // Its terminals go with it, and their shells with them.
    detachFromParent(*found->second);
    containers.erase(found);
}

void WorkspaceView::rebuildFromBridge() {
    std::set<std::string> listed;
    for (const auto& workspace : bridge->workspaces()) {
        listed.insert(workspace.id);
        if (!containers.contains(workspace.id)) makeContainer(workspace.id);
    }
    bridge->setScrollbackProvider(
        [weak = std::weak_ptr<WorkspaceView*>(self_)](const std::string& workspaceId,
                                                      const std::string& panelId) -> std::optional<std::string> {
            auto self = weak.lock();
            if (!self) return std::nullopt;
            // Asked once per terminal of every workspace: a lookup, not a walk over all of them.
            auto container = (*self)->containers.find(workspaceId);
            if (container == (*self)->containers.end()) return std::nullopt;
            return container->second->getScrollbackText(panelId, kScrollbackLines);
        });
    for (auto it = containers.begin(); it != containers.end();) {
        const std::string id = it->first;
        ++it;
        if (!listed.contains(id)) dropContainer(id);
    }
    if (activeWorkspaceId && !containers.contains(*activeWorkspaceId)) activeWorkspaceId.reset();
    if (const auto active = bridge->activeWorkspaceId(); active && activeWorkspaceId != active)
        switchToWorkspace(*active);
}

void WorkspaceView::switchToWorkspace(const std::string& id) {
    if (activeWorkspaceId && *activeWorkspaceId != id)
        if (auto shown = containers.find(*activeWorkspaceId); shown != containers.end()) shown->second->set_visible(false);
    auto found = containers.find(id);
    if (activeWorkspaceId != id || found == containers.end() || found->second->get_parent() != this) {
        activeWorkspaceId = id;
        if (found == containers.end()) return;
        SplitContainer& container = *found->second;
        if (container.get_parent() != this) append(container);
        if (!container.isBuilt) container.rebuild();
        container.set_visible(true);
    }
    // The focused panel is the workspace's first again: the ring goes there, and the keys (also
    // when the workspace was shown already: its sidebar row may have taken them).
    if (SplitContainer* shown = activeContainer(); shown && shown->isBuilt) shown->updateFocusRing();
    focusFocusedPanel();
}

void WorkspaceView::forceRebuildWorkspace(const std::string& id) {
    const bool shown = activeWorkspaceId == id;
    dropContainer(id);
    makeContainer(id);
    if (shown) {
        activeWorkspaceId.reset();
        switchToWorkspace(id);
    }
}

SplitContainer* WorkspaceView::activeContainer() {
    if (!activeWorkspaceId) return nullptr;
    auto found = containers.find(*activeWorkspaceId);
    return found == containers.end() ? nullptr : found->second.get();
}

void WorkspaceView::toggleZoomPane() {
    SplitContainer* container = activeContainer();
    if (!container) return;
    container->isZoomed = !container->isZoomed;
    container->rebuild();
}

Gtk::Widget* WorkspaceView::focusTarget() {
    SplitContainer* container = activeContainer();
    if (!container || !container->isBuilt) return nullptr;
    const auto focused = bridge->focusedPanel();
    if (!focused) return nullptr;
    PanelViews* views = container->panelViews(focused->id);
    if (!views) return nullptr;
    if (views->terminalView) return &views->terminalView->widget();
    if (views->browserView) return views->browserView->webWidget();
    return nullptr;
}

void WorkspaceView::focusFocusedPanel() {
    applyFocusRule();
    if (focusRulePending_) return;
    focusRulePending_ = true;
    Glib::signal_idle().connect_once(sigc::track_obj(
        [this] {
            focusRulePending_ = false;
            applyFocusRule();
        },
        *this));
}

void WorkspaceView::applyFocusRule() {
    Gtk::Widget* target = focusTarget();
    Gtk::Root* root = get_root();
    if (!target || !root || target->get_root() != root) return;
    Gtk::Widget* current = root->get_focus();
    if (current == target) return;
    if (current && current->get_root() == root && (GTK_IS_EDITABLE(current->gobj()) || GTK_IS_TEXT_VIEW(current->gobj()))) {
        // A field outside the panes keeps the keys; inside them, only one of the focused pane.
        if (!current->is_ancestor(*this)) return;
        const auto& ring = activeContainer()->paneContainers;
        const auto focused = bridge->focusedPanel();
        if (auto pane = ring.find(focused ? focused->id : std::string()); pane != ring.end() &&
                                                                          current->is_ancestor(*pane->second))
            return;
    }
    target->grab_focus();
}

void WorkspaceView::applyConfig() {
    setFontSize(bridge->configFontSize());
    for (auto& [id, container] : containers) container->applyForegroundColor();
}

void WorkspaceView::setFontSize(double points) {
    currentFontSize_ = points;
    for (auto& [id, container] : containers) container->applyFontSize(currentFontSize_);
}

void WorkspaceView::zoomBy(double delta) {
    constexpr double kSmallest = 8, kLargest = 32;
    setFontSize(std::clamp(currentFontSize_ + delta, kSmallest, kLargest));
}

void WorkspaceView::resetFontSize() { setFontSize(bridge->configFontSize()); }

void WorkspaceView::scanAllTerminalBuffers() {
    // The agents below every shell first, from one read of the process tree: a read a terminal
    // was most of the tick's time.
    std::vector<std::pair<std::string, std::int32_t>> shells;
    for (auto& [id, container] : containers) {
        auto own = container->terminalShells();
        shells.insert(shells.end(), own.begin(), own.end());
    }
    bridge->updatePanelAgents(shells);
    for (auto& [id, container] : containers) container->scanTerminalText();
}

}  // namespace kessa::app::views
