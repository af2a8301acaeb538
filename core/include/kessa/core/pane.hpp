#pragma once
// SplitTree: the pane layout of one workspace. A binary tree whose leaves are panes (tab stacks of
// panel ids with one selected panel) and whose inner nodes split the space between two subtrees.
// The tree knows only ids; the panel records live in the workspace.
#include <cstddef>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "kessa/base/json.hpp"
#include "kessa/base/result.hpp"
#include "kessa/base/uuid.hpp"
#include "kessa/core/error.hpp"

namespace kessa::core {

enum class Orientation { Horizontal, Vertical };

// What removing a panel from a pane did.
enum class PanelRemoval { Removed, PaneEmptied, NotFound };

class SplitTree {
public:
    // A pane. `selected_panel` is always set; after the last panel was removed it still names it.
    struct Leaf {
        std::vector<base::Uuid> panel_ids;  // tab order
        base::Uuid pane_id;
        base::Uuid selected_panel;
        friend bool operator==(const Leaf&, const Leaf&) = default;
    };
    // Two subtrees side by side. The tree stores the orientation and divider, never interprets them.
    struct Split {
        Orientation orientation = Orientation::Horizontal;
        double divider_position = 0.5;
        std::unique_ptr<SplitTree> first, second;

        Split(Orientation o, double divider, SplitTree first, SplitTree second);
        Split(const Split& other);
        Split(Split&&) noexcept = default;
        Split& operator=(const Split& other);
        Split& operator=(Split&&) noexcept = default;
        ~Split();
        friend bool operator==(const Split& a, const Split& b);
    };

    // The deepest a pane may lie (splits above it). A session file nests the tree four levels
    // down and a leaf's panel list one level below the leaf; the JSON reader refuses more than 128
    // levels, so anything this library writes must stay well inside that.
    static constexpr std::size_t kMaxSplitDepth = 64;

    SplitTree() = default;  // a leaf with nil ids and no panels; readers fill it in
    SplitTree(Leaf leaf) : node_(std::move(leaf)) {}
    SplitTree(Split split) : node_(std::move(split)) {}

    // A pane with a new random id holding only `panel`, selected.
    static SplitTree new_leaf(base::Uuid panel);

    std::size_t pane_count() const;
    std::vector<base::Uuid> pane_ids() const;  // tree order: first subtree before second
    Leaf* find_pane(base::Uuid pane);
    const Leaf* find_pane(base::Uuid pane) const;
    // The first pane in tree order that holds the panel.
    std::optional<base::Uuid> pane_for_panel(base::Uuid panel) const;
    // Splits that lie above the pane, or none when it is not in the tree.
    std::optional<std::size_t> depth_of(base::Uuid pane) const;

    // Replaces the pane by a split (0.5) of it, first, and a new pane holding only `panel`, second.
    // Fails with SplitTargetNotFound, or with Other when the pane lies kMaxSplitDepth deep.
    base::Result<base::Uuid, CoreError> split(base::Uuid pane, base::Uuid panel, Orientation orientation);
    // The worker behind split(): the new pane id, or none when the pane is missing or too deep.
    std::optional<base::Uuid> split_inner(base::Uuid pane, base::Uuid panel, Orientation orientation);
    // Puts the pane's sibling subtree in the place of their parent; false for the only pane or an
    // unknown one. The removed pane's panels are the workspace's business.
    bool close_pane_inner(base::Uuid pane);
    // Appends the panel (duplicates allowed) and selects it.
    bool add_panel_to_pane(base::Uuid pane, base::Uuid panel);
    // Removing the selected panel selects the one that takes its place, or the new last one.
    PanelRemoval remove_panel_from_pane(base::Uuid pane, base::Uuid panel);
    // The pane before it in tree order, the last one before the first.
    std::optional<base::Uuid> prev_pane(base::Uuid pane) const;

    bool is_leaf() const { return std::holds_alternative<Leaf>(node_); }
    const Leaf* leaf() const { return std::get_if<Leaf>(&node_); }
    Leaf* leaf() { return std::get_if<Leaf>(&node_); }
    const Split* split_node() const { return std::get_if<Split>(&node_); }

    friend bool operator==(const SplitTree&, const SplitTree&) = default;

private:
    SplitTree* find_node(base::Uuid pane, std::size_t depth, std::size_t* found_depth);
    bool is_leaf_with(base::Uuid pane) const;

    std::variant<Leaf, Split> node_;
};

std::string_view to_string(Orientation orientation);  // "horizontal", "vertical"

// Internally tagged: {"type": "leaf", "pane_id", "panel_ids", "selected_panel"} or
// {"type": "split", "orientation", "divider_position", "first", "second"}.
base::json::OrderedJson to_json(const SplitTree& tree);
void decode(const base::json::Value& v, SplitTree& out);
void decode(const base::json::Value& v, Orientation& out);

}  // namespace kessa::core
