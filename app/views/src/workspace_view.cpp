#include "kessa/app/views/workspace_view.hpp"

#include <algorithm>

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/root.h>

#include "kessa/app/controller/configuration.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/terminal_font_size.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/controller/workspace_store.hpp"
#include "kessa/app/views/browser_pane.hpp"
#include "kessa/app/views/split_container.hpp"
#include "kessa/app/views/terminal_view.hpp"
#include "kessa/app/views/theme.hpp"
#include "kessa/app/views/widget_tree.hpp"

namespace kessa::app::views {

WorkspaceView::WorkspaceView(std::shared_ptr<oversight::Services> services, controller::Stores stores)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      services_(std::move(services)),
      bridge_(*services_->bridge()),
      stores_(stores),
      self_(std::make_shared<WorkspaceView*>(this)) {
    set_hexpand(true);
    set_vexpand(true);
    add_css_class(std::string(KessaTheme::cssClass(KessaTheme::Role::backgroundColor)));
    // At start-up the panes are built before the window is shown.
    signal_map().connect([this] { focusFocusedPanel(); });

    // At once, not on a later turn: a new workspace's shell starts as its pane is built, and the
    // caller that split a pane finds its views there.
    const controller::WorkspaceStore& workspaces = stores_.workspaces;
    workspaces.signalListChanged().connect(sigc::mem_fun(*this, &WorkspaceView::rebuildFromBridge));
    workspaces.signalActiveChanged().connect(sigc::mem_fun(*this, &WorkspaceView::switchToWorkspace));
    // The active workspace's, whatever workspace the change names.
    workspaces.signalPaneLayoutChanged().connect(sigc::track_obj(
        [this](const std::string&) {
            if (auto* shown = activeContainer()) shown->rebuild();
        },
        *this));
    // In place: the layout and the browsers stay; a workspace not built yet starts its shells
    // when it is shown.
    workspaces.signalShellsRestarted().connect(sigc::track_obj(
        [this](const std::string& id) {
            if (auto found = containers_.find(id); found != containers_.end()) found->second->restartShells();
        },
        *this));
    stores_.configuration.get().signalChanged().connect(
        sigc::track_obj([this](const controller::Configuration::Keys& keys) { applyConfig(keys); }, *this));
    stores_.terminalFontSize.get().signalChanged().connect(sigc::track_obj([this] { applyFontSize(); }, *this));
}

WorkspaceView::~WorkspaceView() {
    self_.reset();
    for (auto& [id, container] : containers_) detachFromParent(*container);
}

SplitContainer& WorkspaceView::makeContainer(const std::string& id) {
    auto container = std::make_unique<SplitContainer>(services_, stores_, id);
    container->onGitDiff = [weak = std::weak_ptr<WorkspaceView*>(self_)] {
        if (auto self = weak.lock(); self && (*self)->onGitDiff_) (*self)->onGitDiff_();
    };
    container->onRebuilt = [weak = std::weak_ptr<WorkspaceView*>(self_), id] {
        auto self = weak.lock();
        if (!self) return;
        (*self)->built_.insert(id);
        if ((*self)->shownWorkspaceId_ == id) (*self)->focusFocusedPanel();
    };
    container->onShellOutput = [weak = std::weak_ptr<WorkspaceView*>(self_)] {
        auto self = weak.lock();
        if (!self || std::exchange((*self)->shellOutputRead_, true)) return;
        for (auto& work : std::exchange((*self)->awaitingShellOutput_, {})) work();
    };
    auto& made = *container;
    containers_[id] = std::move(container);
    return made;
}

void WorkspaceView::whenShellOutputRead(std::function<void()> work) {
    if (shellOutputRead_)
        work();
    else
        awaitingShellOutput_.push_back(std::move(work));
}

void WorkspaceView::dropContainer(const std::string& id) {
    auto found = containers_.find(id);
    if (found == containers_.end()) return;
    // Its terminals go with it, and their shells with them.
    detachFromParent(*found->second);
    containers_.erase(found);
    built_.erase(id);
}

void WorkspaceView::rebuildFromBridge() {
    const controller::WorkspaceStore& workspaces = stores_.workspaces;
    for (const auto& workspace : workspaces.list())
        if (!containers_.contains(workspace.id)) makeContainer(workspace.id);
    bridge_.setScrollbackProvider(
        [weak = std::weak_ptr<WorkspaceView*>(self_)](const std::string& workspaceId,
                                                      const std::string& panelId) -> std::optional<std::string> {
            auto self = weak.lock();
            if (!self) return std::nullopt;
            // Asked once per terminal of every workspace: a lookup, not a walk over all of them.
            auto container = (*self)->containers_.find(workspaceId);
            if (container == (*self)->containers_.end()) return std::nullopt;
            return container->second->getScrollbackText(panelId, kScrollbackLines);
        });
    for (auto it = containers_.begin(); it != containers_.end();) {
        const std::string id = it->first;
        ++it;
        if (!workspaces.position(id)) dropContainer(id);
    }
    if (shownWorkspaceId_ && !containers_.contains(*shownWorkspaceId_)) shownWorkspaceId_.reset();
    // A new workspace was made active before it was listed: its container, made just now, is
    // not shown yet.
    const SplitContainer* shown = activeContainer();
    if (const auto& active = workspaces.activeId();
        active && (shownWorkspaceId_ != active || !shown || shown->get_parent() != this))
        switchToWorkspace(*active);
}

void WorkspaceView::switchToWorkspace(const std::string& id) {
    if (shownWorkspaceId_ && *shownWorkspaceId_ != id)
        if (auto shown = containers_.find(*shownWorkspaceId_); shown != containers_.end()) shown->second->set_visible(false);
    auto found = containers_.find(id);
    if (shownWorkspaceId_ != id || found == containers_.end() || found->second->get_parent() != this) {
        shownWorkspaceId_ = id;
        if (found == containers_.end()) return;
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

SplitContainer* WorkspaceView::activeContainer() {
    if (!shownWorkspaceId_) return nullptr;
    auto found = containers_.find(*shownWorkspaceId_);
    return found == containers_.end() ? nullptr : found->second.get();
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
    const auto focused = stores_.workspaces.get().focusedPanel();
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
        const auto focused = stores_.workspaces.get().focusedPanel();
        if (auto pane = ring.find(focused ? focused->id : std::string()); pane != ring.end() &&
                                                                          current->is_ancestor(*pane->second))
            return;
    }
    target->grab_focus();
}

void WorkspaceView::applyConfig() { applyConfig({"font-family", "terminal-foreground"}); }

void WorkspaceView::applyConfig(const controller::ChangedKeys& changedKeys) {
    if (changedKeys.contains("font-family")) applyFontSize();
    if (changedKeys.contains("terminal-foreground"))
        for (auto& [id, container] : containers_) container->applyForegroundColor();
}

double WorkspaceView::currentFontSize() const { return stores_.terminalFontSize.get().points(); }

void WorkspaceView::applyFontSize() {
    const double points = currentFontSize();
    for (auto& [id, container] : containers_) container->applyFontSize(points);
}

void WorkspaceView::scanAllTerminalBuffers() {
    // The agents below every shell first, from one read of the process tree on a worker (a read a
    // terminal was most of the tick's time, and one read takes milliseconds); the texts once they
    // are stored, so that a finding names the agent of its terminal.
    std::vector<oversight::TerminalProcesses> shells;
    for (const std::string& id : built_) {
        auto own = containers_.at(id)->terminalShells();
        shells.insert(shells.end(), own.begin(), own.end());
    }
    services_->updatePanelAgentsAsync(std::move(shells), [weak = std::weak_ptr<WorkspaceView*>(self_)] {
        auto self = weak.lock();
        if (!self) return;
        for (const std::string& id : (*self)->built_) (*self)->containers_.at(id)->scanTerminalText();
    });
}

}  // namespace kessa::app::views
