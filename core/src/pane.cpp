/*
 * Keeps panes as the leaves of a binary tree whose inner nodes are splits owning two subtrees.
 * Splitting turns a leaf into a split of the old leaf and a new one; closing puts the sibling
 * subtree in the place of the parent. Lookups by pane go through find_node, and listing takes the
 * first subtree before the second, which gives the order prev_pane steps through. Nodes are
 * replaced in place, so a leaf pointer must not be kept across a split or a close.
 */
#include "kessa/core/pane.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kessa::core {
using base::Uuid;

SplitTree::Split::Split(Orientation o, double divider, SplitTree a, SplitTree b)
    : orientation(o),
      divider_position(divider),
      first(std::make_unique<SplitTree>(std::move(a))),
      second(std::make_unique<SplitTree>(std::move(b))) {}

// Copies both subtrees in full, since each split owns its children alone. Pane ids are copied as
// they are, so original and copy answer to the same ids.
SplitTree::Split::Split(const Split& other)
    : orientation(other.orientation),
      divider_position(other.divider_position),
      first(std::make_unique<SplitTree>(*other.first)),
      second(std::make_unique<SplitTree>(*other.second)) {}

SplitTree::Split& SplitTree::Split::operator=(const Split& other) {
    // The copy is complete before anything here is replaced, so a failed allocation leaves this
    // split as it was.
    if (this != &other) *this = Split(other);
    return *this;
}

SplitTree::Split::~Split() = default;

bool operator==(const SplitTree::Split& a, const SplitTree::Split& b) {
    return a.orientation == b.orientation && a.divider_position == b.divider_position && *a.first == *b.first &&
           *a.second == *b.second;
}

SplitTree SplitTree::new_leaf(Uuid panel) { return Leaf{{panel}, Uuid::random(), panel}; }

bool SplitTree::is_leaf_with(Uuid pane) const {
    const Leaf* l = leaf();
    return l && l->pane_id == pane;
}

std::size_t SplitTree::pane_count() const {
    if (const Split* s = split_node()) return s->first->pane_count() + s->second->pane_count();
    return 1;
}

std::vector<Uuid> SplitTree::pane_ids() const {
    std::vector<Uuid> out;
    auto visit = [&out](const SplitTree& t, auto& self) -> void {
        if (const Split* s = t.split_node()) {
            self(*s->first, self);
            self(*s->second, self);
        } else {
            out.push_back(t.leaf()->pane_id);
        }
    };
    visit(*this, visit);
    return out;
}

// Depth counts the splits above a node, so a lone root leaf is at 0. `found_depth` may be null and
// is written only on a hit.
SplitTree* SplitTree::find_node(Uuid pane, std::size_t depth, std::size_t* found_depth) {
    if (auto* s = std::get_if<Split>(&node_)) {
        if (SplitTree* hit = s->first->find_node(pane, depth + 1, found_depth)) return hit;
        return s->second->find_node(pane, depth + 1, found_depth);
    }
    if (!is_leaf_with(pane)) return nullptr;
    if (found_depth) *found_depth = depth;
    return this;
}

SplitTree::Leaf* SplitTree::find_pane(Uuid pane) {
    SplitTree* node = find_node(pane, 0, nullptr);
    return node ? node->leaf() : nullptr;
}

// Casting const away only shares the search: find_node changes nothing in the tree.
const SplitTree::Leaf* SplitTree::find_pane(Uuid pane) const { return const_cast<SplitTree*>(this)->find_pane(pane); }

std::optional<std::size_t> SplitTree::depth_of(Uuid pane) const {
    std::size_t depth = 0;
    if (!const_cast<SplitTree*>(this)->find_node(pane, 0, &depth)) return std::nullopt;
    return depth;
}

std::optional<Uuid> SplitTree::pane_for_panel(Uuid panel) const {
    if (const Split* s = split_node()) {
        if (auto hit = s->first->pane_for_panel(panel)) return hit;
        return s->second->pane_for_panel(panel);
    }
    const Leaf& l = *leaf();
    if (std::find(l.panel_ids.begin(), l.panel_ids.end(), panel) != l.panel_ids.end()) return l.pane_id;
    return std::nullopt;
}

base::Result<Uuid, CoreError> SplitTree::split(Uuid pane, Uuid panel, Orientation orientation) {
    auto depth = depth_of(pane);
    if (!depth) return base::Err(CoreError::split_target_not_found(pane));
    // Both halves end up one level below the old leaf, so refusing at the limit keeps a split from
    // making a pane deeper than kMaxSplitDepth.
    if (*depth >= kMaxSplitDepth) {
        return base::Err(CoreError::other(
            fmt::format("cannot split: pane {} is already {} splits deep", pane.to_string(), kMaxSplitDepth)));
    }
    // The dereference relies on the two checks above being the same ones split_inner makes before
    // it returns nullopt.
    return *split_inner(pane, panel, orientation);
}

std::optional<Uuid> SplitTree::split_inner(Uuid pane, Uuid panel, Orientation orientation) {
    std::size_t depth = 0;
    SplitTree* node = find_node(pane, 0, &depth);
    if (!node || depth >= kMaxSplitDepth) return std::nullopt;
    SplitTree fresh = new_leaf(panel);
    Uuid fresh_id = fresh.leaf()->pane_id;
    // The old leaf is moved out first because its node becomes the split. It keeps its pane id and
    // comes first; the new pane comes second.
    SplitTree old = std::move(*node);
    *node = Split(orientation, 0.5, std::move(old), std::move(fresh));
    return fresh_id;
}

// In a split of A and (B, C), closing B finds no match among the root's children, goes down to the
// second subtree and replaces it with C, leaving A and C. A tree that is a single leaf has no
// sibling to take over, so it returns false even for its own pane.
bool SplitTree::close_pane_inner(Uuid pane) {
    // Direct children are checked before descending, at each level down the second subtree.
    SplitTree* node = this;
    while (auto* s = std::get_if<Split>(&node->node_)) {
        SplitTree* keep = nullptr;
        if (s->first->is_leaf_with(pane))
            keep = s->second.get();
        else if (s->second->is_leaf_with(pane))
            keep = s->first.get();
        if (keep) {
            // `keep` lives inside the split that the next assignment destroys, so the sibling has
            // to be moved out first.
            SplitTree sibling = std::move(*keep);
            *node = std::move(sibling);
            return true;
        }
        if (s->first->close_pane_inner(pane)) return true;
        node = s->second.get();
    }
    return false;
}

bool SplitTree::add_panel_to_pane(Uuid pane, Uuid panel) {
    Leaf* l = find_pane(pane);
    if (!l) return false;
    l->panel_ids.push_back(panel);
    l->selected_panel = panel;
    return true;
}

PanelRemoval SplitTree::remove_panel_from_pane(Uuid pane, Uuid panel) {
    Leaf* l = find_pane(pane);
    if (!l) return PanelRemoval::NotFound;
    auto& ids = l->panel_ids;
    auto it = std::find(ids.begin(), ids.end(), panel);
    if (it == ids.end()) return PanelRemoval::NotFound;
    auto pos = static_cast<std::size_t>(it - ids.begin());
    ids.erase(it);
    // The emptied leaf stays in the tree, with `selected_panel` still naming the removed panel.
    if (ids.empty()) return PanelRemoval::PaneEmptied;
    // The panel that slid into the gap is selected, or the last one if the end was removed: from
    // A, B, C, removing a selected B selects C, and removing a selected C selects B.
    if (l->selected_panel == panel) l->selected_panel = ids[std::min(pos, ids.size() - 1)];
    return PanelRemoval::Removed;
}

std::optional<Uuid> SplitTree::prev_pane(Uuid pane) const {
    auto ids = pane_ids();
    auto it = std::find(ids.begin(), ids.end(), pane);
    if (it == ids.end()) return std::nullopt;
    // Wraps around: with A, B, C the pane before A is C, and a lone pane gets itself.
    return it == ids.begin() ? ids.back() : *(it - 1);
}

}  // namespace kessa::core
