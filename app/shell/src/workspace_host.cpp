/*
 * Shows one workspace at a time and builds the panes of each from the bridge's split trees. The
 * containers map keeps a workspace's container whether it is shown or not, so a switch does not
 * end the terminals of the one left behind. rebuildFromBridge brings the map in line with the
 * bridge and then shows the active workspace; rebuild does the same for the panes inside one
 * container, with layOut turning the tree into widgets. Fonts, process ids and agent updates are
 * handled by walking the containers' panels.
 */
#include "kessa/app/shell/workspace_host.hpp"

#include <set>

#include <gtkmm/label.h>
#include <gtkmm/paned.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/split_container.hpp"
#include "kessa/app/views/terminal_context_menu_handler.hpp"
#include "kessa/app/views/terminal_process_delegate.hpp"
#include "kessa/app/views/terminal_view.hpp"
#include "kessa/app/views/terminal_wrapper_view.hpp"
#include "kessa/app/views/widget_tree.hpp"

namespace kessa::app::shell {

using controller::SplitNode;
using views::SplitContainer;

WorkspaceHost::WorkspaceHost(std::shared_ptr<controller::CoreBridge> bridge)
    : Gtk::Box(Gtk::Orientation::VERTICAL), bridge_(std::move(bridge)) {
    set_hexpand(true);
    set_vexpand(true);
    currentFontSize = bridge_->configFontSize();
    // The session save keeps each terminal's text, to be replayed at the next start.
    // The provider lives as long as the bridge; it asks this host only while the host lives.
    bridge_->setScrollbackProvider([alive = std::weak_ptr<bool>(alive_), this](
                                       const std::string& panelId) -> std::optional<std::string> {
        // Tested before anything of this host is touched, since the bridge is shared and may
        // outlive it.
        if (alive.expired()) return std::nullopt;
        for (const auto& [id, container] : containers)
            if (auto* views = container->panelViews(panelId); views && views->terminalView)
                return views->terminalView->bufferText();
        return std::nullopt;
    });
}

WorkspaceHost::~WorkspaceHost() {
    alive_.reset();
    // The map owns the containers, so each leaves its GTK parent before the map destroys it.
    for (auto& [id, container] : containers) views::detachFromParent(*container);
}

// Creates the container at the first request and lays out its panes at once; later calls return
// the same one without rebuilding it.
SplitContainer& WorkspaceHost::containerFor(const std::string& id) {
    auto& slot = containers[id];
    if (!slot) {
        slot = std::make_unique<SplitContainer>(bridge_, id);
        slot->set_hexpand(true);
        slot->set_vexpand(true);
        // Looks up the host's handler when the call comes, so one set or changed after the
        // container was made is still reached.
        slot->onGitDiff = [this] {
            if (onGitDiff) onGitDiff();
        };
        rebuild(*slot);
    }
    return *slot;
}

void WorkspaceHost::switchToWorkspace(const std::string& id) {
    SplitContainer& shown = containerFor(id);
    activeWorkspaceId = id;
    // Already on show: taking it out and adding it again would only unmap and remap its terminals.
    if (shown.get_parent() == this) return;
    while (Gtk::Widget* child = get_first_child()) remove(*child);
    append(shown);
}

void WorkspaceHost::rebuildFromBridge() {
    std::set<std::string> open;
    for (const auto& workspace : bridge_->workspaces()) open.insert(workspace.id);
    for (auto it = containers.begin(); it != containers.end();) {
        if (open.contains(it->first)) {
            ++it;
            continue;
        }
        // The closed workspace may be the one on show, so its container leaves this box before the
        // erase destroys it.
        views::detachFromParent(*it->second);
        it = containers.erase(it);
    }
    // Runs after the closed workspaces are gone and before the switch, so the container brought up
    // below already has its new layout. A workspace seen for the first time gets its container
    // here.
    for (const auto& id : open) rebuild(containerFor(id));
    if (const auto& active = bridge_->activeWorkspaceId()) {
        switchToWorkspace(*active);
    } else {
        activeWorkspaceId.reset();
        while (Gtk::Widget* child = get_first_child()) remove(*child);
    }
}

// Works from the top of the tree down, one Paned for each split and one widget for each leaf. A
// horizontal split of A with a vertical split of B and C gives a horizontal Paned holding A and,
// at its end, a vertical Paned holding B and C.
Gtk::Widget* WorkspaceHost::layOut(SplitContainer& container, const SplitNode& node) {
    if (node.isLeaf()) {
        const auto& panel = node.panel();
        if (panel.panelType == controller::PanelTypeDTO::terminal) {
            auto cwd = bridge_->panelCwds().find(panel.id);
            // The directory the bridge has recorded for the panel wins over the location in the
            // tree; with neither, no directory is passed on.
            std::optional<std::string> directory =
                cwd != bridge_->panelCwds().end() ? cwd->second
                                                  : (panel.location.empty() ? std::nullopt
                                                                            : std::optional<std::string>(panel.location));
            Gtk::Widget& pane = container.buildTerminalView(panel.id, directory);
            pane.set_hexpand(true);
            pane.set_vexpand(true);
            return &pane;
        }
        // Browser panes come with the full workspace view; until then the pane names its address.
        auto* label = Gtk::make_managed<Gtk::Label>(panel.location);
        label->set_hexpand(true);
        label->set_vexpand(true);
        return label;
    }
    auto* paned = Gtk::make_managed<Gtk::Paned>(node.orientation() == controller::SplitOrientationDTO::horizontal
                                                    ? Gtk::Orientation::HORIZONTAL
                                                    : Gtk::Orientation::VERTICAL);
    paned->set_start_child(*layOut(container, node.first()));
    paned->set_end_child(*layOut(container, node.second()));
    paned->set_wide_handle(false);
    return paned;
}

void WorkspaceHost::rebuild(SplitContainer& container) {
    const controller::SplitNode* tree = bridge_->splitTree(container.workspaceId);
    std::set<std::string> kept;
    Gtk::Widget* laidOut = nullptr;
    // Without a tree, kept stays empty and laidOut null, so the container is emptied and all its
    // panes are ended below.
    if (tree) {
        for (const auto& panel : tree->allPanels()) kept.insert(panel.id);
        laidOut = layOut(container, *tree);  // takes the kept panes out of the old layout
    }
    while (Gtk::Widget* child = container.get_first_child()) container.remove(*child);
    if (laidOut) container.append(*laidOut);

    // Panes that left the tree go for good: their shells end with their terminals.
    for (auto it = container.panels.begin(); it != container.panels.end();) {
        if (kept.contains(it->first)) {
            ++it;
            continue;
        }
        // This refers into the map entry, so detaching and terminating both have to come before
        // the erase.
        views::PanelViews& gone = it->second;
        if (gone.terminalWrapper) views::detachFromParent(*gone.terminalWrapper);
        if (gone.terminalView) gone.terminalView->terminate();
        it = container.panels.erase(it);
    }
}

void WorkspaceHost::applyConfig() {
    // The size is stored before it is applied, so currentFontSize and the terminals agree
    // afterwards, hidden workspaces included.
    currentFontSize = bridge_->configFontSize();
    for (auto& [id, container] : containers) applyFontSize(*container, currentFontSize);
}

void WorkspaceHost::applyFontSize(SplitContainer& container, double size) {
    const std::string asked = bridge_->configString("font-family");
    for (auto& [id, views] : container.panels)
        if (views.terminalView) views.terminalView->setFont(views::interfaceFont(size, Pango::Weight::NORMAL, asked));
}

// Covers hidden workspaces too. A terminal that is not running is skipped, so no pid is reported
// for it.
void WorkspaceHost::scanAllTerminalBuffers() {
    for (auto& [workspaceId, container] : containers)
        for (auto& [panelId, views] : container->panels)
            if (views.terminalView && views.terminalView->isRunning())
                bridge_->updatePanelAgent(panelId, views.terminalView->pid());
}

// Holds running terminals only, so the list can be shorter than the number of panes, or empty.
std::vector<std::int32_t> WorkspaceHost::shellPids(const SplitContainer& container) const {
    std::vector<std::int32_t> pids;
    for (const auto& [id, views] : container.panels)
        if (views.terminalView && views.terminalView->isRunning()) pids.push_back(views.terminalView->pid());
    return pids;
}

}  // namespace kessa::app::shell
