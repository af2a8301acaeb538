/*
 * Tests the tree of split panes: splitting, closing, moving the selection, walking between panes,
 * the depth limit and the JSON form. Small builders make trees from numbered ids, and most tests
 * change such a tree and compare it as a whole with an expected one, so an unwanted change
 * anywhere in it shows. The ids are plain values that the tree doesn't check against each other,
 * which lets the tests repeat panels or select one that isn't listed.
 */
#include <gtest/gtest.h>

#include "kessa/core/pane.hpp"
#include "json_read.hpp"

using namespace kessa;
using base::Uuid;
using core::Orientation;
using core::PanelRemoval;
using core::SplitTree;

namespace {

// Puts the number in the last byte, so id(11) prints as zeros ending in 0b. Panes and panels share
// this numbering.
Uuid id(std::uint8_t n) {
    std::array<std::uint8_t, 16> b{};
    b[15] = n;
    return Uuid(b);
}

SplitTree leaf(std::uint8_t pane, std::vector<std::uint8_t> panels, std::uint8_t selected) {
    // The panel list starts empty and is filled below; selected need not be among the panels.
    SplitTree::Leaf l{{}, id(pane), id(selected)};
    for (auto p : panels) l.panel_ids.push_back(id(p));
    return l;
}

SplitTree split(Orientation o, double divider, SplitTree a, SplitTree b) {
    return SplitTree::Split(o, divider, std::move(a), std::move(b));
}

// Panes 1 | (2 / 3): pane 1 holds panels 11, 12; pane 2 holds 21; pane 3 holds 31, 32, 33.
SplitTree sample() {
    return split(Orientation::Horizontal, 0.5, leaf(1, {11, 12}, 12),
                 split(Orientation::Vertical, 0.25, leaf(2, {21}, 21), leaf(3, {31, 32, 33}, 31)));
}

}  // namespace

TEST(SplitTree, SplitPutsTheNewPaneSecond) {
    auto single = SplitTree::new_leaf(id(11));
    // new_leaf makes up the pane id itself, so it has to be read back from the tree.
    const Uuid p = single.leaf()->pane_id;
    auto made = single.split(p, id(12), Orientation::Vertical);
    ASSERT_TRUE(made.ok());
    // The old pane keeps its id and becomes the first half, the new one the second, with the
    // divider in the middle. The returned id is that of the new pane.
    EXPECT_EQ(single, SplitTree(SplitTree::Split(Orientation::Vertical, 0.5, SplitTree::Leaf{{id(11)}, p, id(11)},
                                                 SplitTree::Leaf{{id(12)}, *made, id(12)})));
    EXPECT_EQ(single.pane_ids(), (std::vector<Uuid>{p, *made}));

    auto tree = sample();
    auto deep = tree.split(id(3), id(34), Orientation::Horizontal);
    ASSERT_TRUE(deep.ok());
    EXPECT_EQ(*tree.split_node()->first, leaf(1, {11, 12}, 12));
    EXPECT_EQ(tree.pane_ids(), (std::vector<Uuid>{id(1), id(2), id(3), *deep}));
    EXPECT_EQ(tree.pane_for_panel(id(34)), *deep);
    // Depth counts the splits above a pane. Pane 3 sat below two, and splitting it adds a third
    // above both halves.
    EXPECT_EQ(tree.depth_of(*deep), 3u);

    // A copy to compare with, since a refused split must leave the tree as it was.
    auto unchanged = tree;
    auto missing = tree.split(id(9), id(99), Orientation::Horizontal);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(),
              "cannot split: pane 00000000-0000-0000-0000-000000000009 not found in tree");
    EXPECT_EQ(tree, unchanged);
}

// False covers both a lone pane, which can't be closed, and an unknown id; the tree then stays
// unchanged. Otherwise the sibling replaces the parent split. Closing pane 1 makes the vertical
// split the root with its own divider of 0.25, and the 0.5 goes away with the old root.
TEST(SplitTree, ClosePaneInner) {
    struct Case {
        const char* name;
        SplitTree tree;
        std::uint8_t pane;
        bool removed;
        SplitTree after;
    } cases[] = {
        {"only pane", leaf(1, {11}, 11), 1, false, leaf(1, {11}, 11)},
        {"unknown pane", sample(), 9, false, sample()},
        {"sibling split takes the parent's place", sample(), 1, true,
         split(Orientation::Vertical, 0.25, leaf(2, {21}, 21), leaf(3, {31, 32, 33}, 31))},
        {"deep pane", sample(), 3, true, split(Orientation::Horizontal, 0.5, leaf(1, {11, 12}, 12), leaf(2, {21}, 21))},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.tree.close_pane_inner(id(c.pane)), c.removed) << c.name;
        EXPECT_EQ(c.tree, c.after) << c.name;
    }
}

// When the selected panel goes, the selection keeps its index, or moves to the new last panel if
// that index no longer exists. With 31, 32, 33 and 32 removed, index 1 now holds 33.
TEST(SplitTree, RemovePanelMovesTheSelection) {
    struct Case {
        std::uint8_t selected, removed;
        PanelRemoval result;
        std::vector<std::uint8_t> left;
        std::uint8_t now_selected;
    } cases[] = {
        {32, 32, PanelRemoval::Removed, {31, 33}, 33},  // the right neighbour takes its place
        {33, 33, PanelRemoval::Removed, {31, 32}, 32},  // the last one: the new last
        {33, 31, PanelRemoval::Removed, {32, 33}, 33},  // another panel: the selection stays
        {31, 99, PanelRemoval::NotFound, {31, 32, 33}, 31},
    };
    for (const auto& c : cases) {
        auto tree = leaf(3, {31, 32, 33}, c.selected);
        EXPECT_EQ(tree.remove_panel_from_pane(id(3), id(c.removed)), c.result);
        // Without the cast the uint8_t would be printed as a character.
        EXPECT_EQ(tree, leaf(3, c.left, c.now_selected)) << int(c.removed);
    }

    auto tree = sample();
    EXPECT_EQ(tree.remove_panel_from_pane(id(9), id(21)), PanelRemoval::NotFound);
    // Panel 21 exists, but in pane 2; the search doesn't go beyond the named pane.
    EXPECT_EQ(tree.remove_panel_from_pane(id(1), id(21)), PanelRemoval::NotFound);
    // Taking out the last panel doesn't close the pane. It stays in the tree with an empty list,
    // and PaneEmptied tells the caller so.
    EXPECT_EQ(tree.remove_panel_from_pane(id(2), id(21)), PanelRemoval::PaneEmptied);
    EXPECT_EQ(*tree.find_pane(id(2)), SplitTree::Leaf({{}, id(2), id(21)}));  // still names the removed panel
    EXPECT_EQ(tree.remove_panel_from_pane(id(2), id(21)), PanelRemoval::NotFound);
}

TEST(SplitTree, AddPanelAndNeighbours) {
    auto tree = sample();
    // Adding doesn't look for duplicates, so the panel is now listed twice, and the selection
    // doesn't move.
    EXPECT_TRUE(tree.add_panel_to_pane(id(2), id(21)));
    EXPECT_EQ(*tree.find_pane(id(2)), SplitTree::Leaf({{id(21), id(21)}, id(2), id(21)}));
    EXPECT_FALSE(tree.add_panel_to_pane(id(9), id(21)));
    EXPECT_EQ(tree.pane_for_panel(id(21)), id(2));
    EXPECT_EQ(tree.pane_for_panel(id(99)), std::nullopt);
    EXPECT_EQ(tree.pane_count(), 3u);

    // Goes backwards through the order of pane_ids and wraps from the first pane to the last. A
    // lone pane is its own predecessor, and an unknown one has none.
    EXPECT_EQ(tree.prev_pane(id(1)), id(3));
    EXPECT_EQ(tree.prev_pane(id(3)), id(2));
    EXPECT_EQ(tree.prev_pane(id(9)), std::nullopt);
    EXPECT_EQ(leaf(1, {11}, 11).prev_pane(id(1)), id(1));
}

// Child nodes are reached through pointers, so a copy has to duplicate them; with shared nodes,
// splitting pane 2 in the copy would change the original as well.
TEST(SplitTree, CopiesAreIndependent) {
    auto tree = sample();
    SplitTree copy = tree;
    ASSERT_TRUE(copy.split(id(2), id(22), Orientation::Horizontal).ok());
    EXPECT_EQ(tree, sample());
    EXPECT_NE(copy, tree);
}

// Splitting the newest pane each time pushes it one level down per round, to depth 64. The limit
// applies to the pane being split and not to the whole tree: the first pane stays at depth 1 and
// can still be split at the end.
TEST(SplitTree, SplitDepthIsCapped) {
    auto tree = SplitTree::new_leaf(id(1));
    Uuid newest = tree.leaf()->pane_id;
    for (std::size_t i = 0; i < SplitTree::kMaxSplitDepth; ++i) {
        auto made = tree.split(newest, id(2), Orientation::Horizontal);
        ASSERT_TRUE(made.ok()) << i;
        newest = *made;
    }
    EXPECT_EQ(tree.depth_of(newest), SplitTree::kMaxSplitDepth);
    const auto before = tree;
    auto refused = tree.split(newest, id(3), Orientation::Vertical);
    ASSERT_FALSE(refused.ok());
    // The pane exists here, so the refusal must not be reported as a missing split target.
    EXPECT_EQ(refused.error().kind(), core::CoreError::Kind::Other);
    EXPECT_EQ(refused.error().message(),
              "cannot split: pane " + newest.to_string() + " is already 64 splits deep");
    // split_inner keeps the limit too, but reports it as an empty result without a reason.
    EXPECT_EQ(tree.split_inner(newest, id(3), Orientation::Vertical), std::nullopt);
    EXPECT_EQ(tree, before);
    // Shallower panes can still be split.
    EXPECT_TRUE(tree.split(tree.pane_ids().front(), id(4), Orientation::Vertical).ok());
}

TEST(SplitTree, JsonForm) {
    // Compares the exact text, so the order of the keys is part of the format.
    EXPECT_EQ(base::json::compact(core::to_json(leaf(1, {11}, 11))),
              R"({"type":"leaf","pane_id":"00000000-0000-0000-0000-000000000001",)"
              R"("panel_ids":["00000000-0000-0000-0000-00000000000b"],)"
              R"("selected_panel":"00000000-0000-0000-0000-00000000000b"})");
    auto tree = sample();
    auto text = base::json::compact(core::to_json(tree));
    // rfind with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(text.rfind(R"({"type":"split","orientation":"horizontal","divider_position":0.5,"first":{)", 0), 0u);
    EXPECT_NE(text.find(R"("orientation":"vertical","divider_position":0.25)"), std::string::npos);
    EXPECT_EQ(base::json::from_text<SplitTree>(text), tree);

    // The tag anywhere, unknown keys skipped, an integer divider, the array form, nothing validated.
    const std::string pane = R"("pane_id":"00000000-0000-0000-0000-000000000001")";
    const std::string other = R"("pane_id":"00000000-0000-0000-0000-000000000002")";
    // The first leaf has its tag at the end, so its fields come before the variant is known. The
    // second is an array with the tag followed by the fields in order, and its upper-case 0B reads
    // as the same id as 0b.
    auto read = base::json::from_text<SplitTree>(
        R"({"divider_position":1,"orientation":"vertical","x":[{}],"first":{)" + pane +
        R"(,"panel_ids":[],"selected_panel":"00000000-0000-0000-0000-00000000000b","type":"leaf"},)"
        R"("second":["leaf","00000000-0000-0000-0000-000000000001",[],"00000000-0000-0000-0000-00000000000B"],"type":"split"})");
    EXPECT_EQ(read, split(Orientation::Vertical, 1.0, leaf(1, {}, 11), leaf(1, {}, 11)));

    // Starts with a comma so that it can follow a pane_id entry directly.
    const std::string tail = R"(,"panel_ids":[],"selected_panel":"00000000-0000-0000-0000-00000000000b")";
    // Array lengths in the messages leave out the tag: ["leaf", id] has two entries but is
    // reported as length 1. With several faults in one text the earliest is reported, so a bad
    // orientation wins over the empty children after it.
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {R"({"type":"leaf",)" + pane + R"(,"panel_ids":[]})", "missing field `selected_panel`"},
        {"{" + pane + tail + "}", "missing field `type`"},
        {R"({"type":"tab",)" + pane + tail + "}", "unknown variant `tab`, expected `leaf` or `split`"},
        {R"({"type":"leaf","type":"leaf",)" + pane + tail + "}", "duplicate field `type`"},
        {R"({"type":"leaf",)" + pane + "," + other + tail + "}", "duplicate field `pane_id`"},
        {R"({"type":"leaf","pane_id":7)" + tail + "}", "invalid type: integer `7`, expected a formatted UUID string"},
        {"7", "invalid type: integer `7`, expected internally tagged enum SplitTree"},
        {"[]", "invalid length 0, expected internally tagged enum SplitTree"},
        {R"(["leaf","00000000-0000-0000-0000-000000000001"])",
         "invalid length 1, expected struct variant SplitTree::Leaf with 3 elements"},
        {R"(["split","horizontal",0.5])", "invalid length 2, expected struct variant SplitTree::Split with 4 elements"},
        {R"({"type":"split","orientation":"Horizontal","divider_position":0.5,"first":{},"second":{}})",
         "unknown variant `Horizontal`, expected `horizontal` or `vertical`"},
        {R"({"type":"split","orientation":"vertical","divider_position":"half","first":{},"second":{}})",
         "invalid type: string \"half\", expected f64"},
        {R"({"type":"split","orientation":"vertical","divider_position":0.5,"first":{"type":"leaf"},"second":{}})",
         "missing field `pane_id`"},
    };
    for (const auto& c : cases) EXPECT_EQ(testing_support::read_error<SplitTree>(c.text), c.error) << c.text;
}
