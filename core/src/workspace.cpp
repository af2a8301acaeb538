/*
 * Keeps two structures in step: split_tree, whose leaves are panes listing panel ids, and panels,
 * which holds the record behind each id. Changes go to the tree first, and the map follows only
 * when the tree accepted them, so a refused operation leaves both as they were. focused_pane_id
 * names the pane that splitting, tab cycling and selection act on, so code that removes a pane
 * must also move the focus off it.
 */
#include <algorithm>

#include "kessa/core/workspace.hpp"

namespace kessa::core {
using base::Err;
using base::Uuid;

Workspace Workspace::create(std::string title, std::string cwd) {
    // Made before cwd is moved into the workspace below, because the terminal needs the same path.
    PanelInfo first = PanelInfo::terminal(cwd);
    Workspace w;
    w.id = Uuid::random();
    w.title = std::move(title);
    w.cwd = std::move(cwd);
    w.split_tree = SplitTree::new_leaf(first.id);
    w.focused_pane_id = w.split_tree.leaf()->pane_id;
    w.panels.emplace(first.id, std::move(first));
    w.sandbox_policy = SandboxPolicy::make_default();
    return w;
}

Workspace Workspace::restore_from_snapshot(const WorkspaceSnapshot& s) {
    Workspace w;
    w.id = s.id;
    w.title = s.title;
    w.cwd = s.cwd;
    w.tag = s.tag;
    w.sandbox_policy = s.sandbox_policy;
    w.split_tree = s.split_tree;
    // A later entry with the same id replaces an earlier one. Scrollback and URL are the views'.
    for (const auto& p : s.panels) w.panels.insert_or_assign(p.info.id, p.info);
    // A saved focus counts only if its pane is in the restored tree; otherwise the first pane gets
    // it. The fallback needs a tree with at least one pane, as front() on an empty list is
    // undefined.
    if (s.focused_pane_id && w.split_tree.find_pane(*s.focused_pane_id))
        w.focused_pane_id = *s.focused_pane_id;
    else
        w.focused_pane_id = w.split_tree.pane_ids().front();
    return w;
}

WorkspaceSnapshot Workspace::to_snapshot() const {
    WorkspaceSnapshot s{id, title, cwd, split_tree, {}, focused_pane_id, tag, sandbox_policy};
    for (const auto& [panel_id, info] : panels) {
        std::optional<std::string> url;
        // Only a browser panel carries a URL, taken from its location; for other kinds the field
        // stays empty.
        if (info.panel_type == PanelType::Browser) url = info.location;
        s.panels.push_back(PanelSnapshot{info, std::nullopt, std::move(url)});
    }
    return s;
}

base::Result<NewPane, CoreError> Workspace::split_with(PanelInfo panel, Orientation orientation) {
    // The panel record is entered only once the split succeeded, so a refused split leaves no
    // record that no pane shows.
    auto pane = split_tree.split(focused_pane_id, panel.id, orientation);
    if (!pane) return Err(pane.error());
    // Both ids are copied out here because the next line moves the panel away.
    NewPane made{*pane, panel.id};
    panels.insert_or_assign(panel.id, std::move(panel));
    return made;
}

base::Result<NewPane, CoreError> Workspace::split_terminal(Orientation orientation) {
    // The new terminal starts in the workspace's folder, whatever panel has the focus.
    return split_with(PanelInfo::terminal(cwd), orientation);
}

base::Result<NewPane, CoreError> Workspace::split_browser(std::string url, Orientation orientation) {
    return split_with(PanelInfo::browser(std::move(url)), orientation);
}

base::Result<Uuid, CoreError> Workspace::add_browser_to_focused_pane(std::string url) {
    PanelInfo panel = PanelInfo::browser(std::move(url));
    Uuid panel_id = panel.id;
    // The panel joins the focused pane beside those already there, so the pane count stays the
    // same. Its record is stored only after the tree took the id.
    if (!split_tree.add_panel_to_pane(focused_pane_id, panel_id)) return Err(CoreError::pane_not_found(focused_pane_id));
    panels.insert_or_assign(panel_id, std::move(panel));
    return panel_id;
}

// Call this after the pane has left the tree: before that, the first pane could be the closed one
// itself. At least one pane must remain.
void Workspace::focus_first_pane_if(Uuid closed) {
    if (focused_pane_id == closed) focused_pane_id = split_tree.pane_ids().front();
}

base::Result<void, CoreError> Workspace::close_pane(Uuid pane) {
    const SplitTree::Leaf* leaf = split_tree.find_pane(pane);
    if (!leaf) return Err(CoreError::pane_not_found(pane));
    // A copy, since closing the pane removes the leaf that owns this list, and the ids are still
    // needed to erase the records.
    const std::vector<Uuid> shown = leaf->panel_ids;
    // Refusing here keeps at least one pane in the tree, which the choice of a new focus relies
    // on.
    if (split_tree.pane_count() < 2) return Err(CoreError::cannot_close_last_pane(pane));
    if (!split_tree.close_pane_inner(pane)) return Err(CoreError::pane_not_found(pane));
    for (const Uuid& panel : shown) panels.erase(panel);
    focus_first_pane_if(pane);
    return base::Ok{};
}

// Returns false when the pane stays with other panels, and true when the removal asks for the pane
// to go. True does not prove that a pane was closed: a sole pane stays in the tree, and the caller
// still gets true.
base::Result<bool, CoreError> Workspace::close_panel(Uuid pane, Uuid panel) {
    PanelRemoval removal = split_tree.remove_panel_from_pane(pane, panel);
    if (removal == PanelRemoval::NotFound) return Err(CoreError::panel_not_found(panel));
    panels.erase(panel);
    if (removal == PanelRemoval::Removed) return false;
    if (split_tree.pane_count() > 1) {
        if (!split_tree.close_pane_inner(pane)) return Err(CoreError::pane_not_found(pane));
        focus_first_pane_if(pane);
    }
    return true;
}

std::optional<Uuid> Workspace::cycle_panel(bool forward) {
    SplitTree::Leaf* leaf = split_tree.find_pane(focused_pane_id);
    if (!leaf) return std::nullopt;
    const auto& ids = leaf->panel_ids;
    const std::size_t n = ids.size();
    if (n < 2) return leaf->selected_panel;
    auto it = std::find(ids.begin(), ids.end(), leaf->selected_panel);
    // A selection missing from the list counts as position 0, so going forward then selects index
    // 1.
    std::size_t p = it == ids.end() ? 0 : static_cast<std::size_t>(it - ids.begin());
    // Adding n before subtracting keeps the unsigned index from wrapping below zero: with 3 panels
    // at position 0, going back gives (0 + 3 - 1) % 3 = 2, the last one.
    leaf->selected_panel = ids[forward ? (p + 1) % n : (p + n - 1) % n];
    return leaf->selected_panel;
}

std::optional<Uuid> Workspace::next_panel() { return cycle_panel(true); }
std::optional<Uuid> Workspace::prev_panel() { return cycle_panel(false); }

bool Workspace::select_panel(Uuid panel) {
    SplitTree::Leaf* leaf = split_tree.find_pane(focused_pane_id);
    // Only the focused pane is searched: a panel shown in another pane gives false, and the focus
    // does not move there.
    if (!leaf || std::find(leaf->panel_ids.begin(), leaf->panel_ids.end(), panel) == leaf->panel_ids.end())
        return false;
    leaf->selected_panel = panel;
    return true;
}

const PanelInfo* Workspace::focused_panel() const {
    const SplitTree::Leaf* leaf = split_tree.find_pane(focused_pane_id);
    if (!leaf) return nullptr;
    auto it = panels.find(leaf->selected_panel);
    // Null also covers a selected id without a record. The pointer leads into panels, so it must
    // not be used after that record is erased.
    return it == panels.end() ? nullptr : &it->second;
}

void Workspace::focus_next_pane() {
    auto ids = split_tree.pane_ids();
    auto it = std::find(ids.begin(), ids.end(), focused_pane_id);
    if (it == ids.end()) return;
    // Wraps at the end: with panes A, B, C and the focus on C, the step reaches the end and A is
    // taken. A single pane keeps the focus.
    focused_pane_id = ++it == ids.end() ? ids.front() : *it;
}

void Workspace::focus_prev_pane() {
    if (auto prev = split_tree.prev_pane(focused_pane_id)) focused_pane_id = *prev;
}

}  // namespace kessa::core
