/*
 * Checks the tree of split panels that describes a workspace's layout: editing it, and writing it
 * to and reading it from JSON dictionaries. Trees are built with the small helpers at the top and
 * mostly compared as short texts such as "h(tA, v(tB, tC))", so a failure shows the whole layout
 * at once. Edits give a new tree and leave the input alone. Reading forgives bad details in a leaf
 * but refuses a tree whose structure is broken or nested too deeply. The last tests cover the
 * written forms of enums and the comparison of cost records.
 */
#include "kessa/app/controller/split_node.hpp"

#include <gtest/gtest.h>

#include "controller_fixture.hpp"
#include "split_layout.hpp"

namespace controller_test {
namespace {

using kessa::base::json::Json;
using O = SplitOrientationDTO;

// The title "T" is deliberately unlike the "Terminal" that reading back gives, so a tree made here
// and its copy read from a dictionary differ in their titles.
SplitNode leaf(const std::string& id, PanelTypeDTO type = PanelTypeDTO::terminal, std::string location = "/x") {
    return SplitNode::leaf(PanelInfoDTO{.id = id, .panelType = type, .title = "T", .location = std::move(location),
                                        .hasUnread = false});
}

// h(tA, v(tB, tC))
SplitNode abc() { return SplitNode::split(O::horizontal, leaf("A"), SplitNode::split(O::vertical, leaf("B"), leaf("C"))); }

// A tree's layout with its panels named by their ids: "h(tA, v(tB, tC))".
std::string shape(const SplitNode& node) { return testing_support::PanelNames::ownIds().layout(node); }

// The walk goes depth first, so A comes before the B and C nested in the second child. Tests below
// that index allPanels() depend on this order.
TEST(SplitNode, AllPanelsRunsFirstChildBeforeSecond) {
    EXPECT_EQ(panelIds(abc()), (std::vector<std::string>{"A", "B", "C"}));
}

// Removing B from h(tA, v(tB, tC)) leaves its split with one child, so C moves up and the result
// is h(tA, tC). The result is absent only when no leaf remains.
TEST(SplitNode, RemovingLetsTheSiblingTakeItsParentsPlace) {
    struct Case {
        std::string remove;
        std::optional<std::string> expected;
    };
    const SplitNode tree = abc();
    // The last row names a panel that isn't in the tree, which gives back an equal tree and not an
    // absent one.
    for (const auto& c : std::vector<Case>{
             {"B", "h(tA, tC)"}, {"C", "h(tA, tB)"}, {"A", "v(tB, tC)"}, {"Z", "h(tA, v(tB, tC))"}}) {
        auto result = tree.removing(c.remove);
        ASSERT_TRUE(result.has_value()) << c.remove;
        EXPECT_EQ(shape(*result), *c.expected) << c.remove;
    }
    EXPECT_FALSE(leaf("A").removing("A").has_value());
    // Both leaves carry the same id and both go, so nothing is left to take the parent's place.
    auto twice = SplitNode::split(O::vertical, leaf("A"), leaf("A"));
    EXPECT_FALSE(twice.removing("A").has_value());
    EXPECT_EQ(shape(tree), "h(tA, v(tB, tC))") << "the input stays as it was";
}

// A panel id may occur in several leaves, and each of them is replaced.
TEST(SplitNode, ReplacingReachesEveryLeafOfThePanel) {
    auto tree = SplitNode::split(O::horizontal, leaf("A"), SplitNode::split(O::vertical, leaf("B"), leaf("A")));
    auto replaced = tree.replacing("A", SplitNode::split(O::vertical, leaf("X"), leaf("Y")));
    // The same subtree lands in both places with its ids unchanged, so X and Y now occur twice.
    EXPECT_EQ(shape(replaced), "h(v(tX, tY), v(tB, v(tX, tY)))");
    EXPECT_EQ(shape(tree), "h(tA, v(tB, tA))");
    EXPECT_EQ(shape(tree.replacing("Z", leaf("X"))), "h(tA, v(tB, tA))");
}

// The whole dictionary is compared, so a further key, such as the title or the unread flag that a
// panel also holds, would fail the test.
TEST(SplitNode, ToDictWritesTheFixedKeysOnly) {
    auto tree = SplitNode::split(O::vertical, leaf("A", PanelTypeDTO::terminal, "/a"),
                                 leaf("B", PanelTypeDTO::browser, "https://example.com"));
    EXPECT_EQ(tree.toDict(), Json::parse(R"({
        "type": "split", "orientation": "vertical",
        "first": {"type": "leaf", "panelId": "A", "panelType": "terminal", "location": "/a"},
        "second": {"type": "leaf", "panelId": "B", "panelType": "browser", "location": "https://example.com"}})"));
}

TEST(SplitNode, DictionaryRoundTripKeepsIdsKindsLocationsAndOrientations) {
    auto tree = SplitNode::split(O::horizontal, leaf("A", PanelTypeDTO::terminal, "/a"),
                                 SplitNode::split(O::vertical, leaf("B", PanelTypeDTO::browser, "http://b"),
                                                  leaf("C", PanelTypeDTO::terminal, "/c")));
    // The empty map means no directory overrides, so locations come from the dictionary alone.
    auto back = SplitNode::fromDict(tree.toDict(), {});
    ASSERT_TRUE(back.has_value());
    // Compared as dictionaries because the panels themselves differ: their titles went from "T" to
    // "Terminal".
    EXPECT_EQ(back->toDict(), tree.toDict());
    // The letter before the id gives the kind, "b" for a browser and "t" for a terminal.
    EXPECT_EQ(shape(*back), "h(tA, v(bB, tC))");
    for (const auto& panel : back->allPanels()) {
        EXPECT_EQ(panel.title, "Terminal") << "every panel read back is titled Terminal, browsers included";
        EXPECT_FALSE(panel.hasUnread);
    }
    EXPECT_EQ(back->allPanels()[1].panelType, PanelTypeDTO::browser);
}

// A leaf needs nothing but its type. A value that is missing, of the wrong JSON type or not a
// known word falls back to a terminal at "/", and the match is case-sensitive: "Browser" counts as
// unknown.
TEST(SplitNode, FromDictFillsWhatALeafLeavesOut) {
    struct Case {
        const char* dict;
        PanelTypeDTO type;
        std::string location;
    };
    for (const auto& c : std::vector<Case>{
             {R"({"type":"leaf"})", PanelTypeDTO::terminal, "/"},
             {R"({"type":"leaf","panelType":"browser","location":"http://x"})", PanelTypeDTO::browser, "http://x"},
             {R"({"type":"leaf","panelType":"Browser"})", PanelTypeDTO::terminal, "/"},
             {R"({"type":"leaf","panelType":7,"location":3})", PanelTypeDTO::terminal, "/"},
             {R"({"type":"leaf","panelId":12})", PanelTypeDTO::terminal, "/"},
         }) {
        auto node = SplitNode::fromDict(Json::parse(c.dict), {});
        ASSERT_TRUE(node.has_value()) << c.dict;
        ASSERT_TRUE(node->isLeaf());
        // No row has a usable panel id, the number 12 included, so each leaf must have been given
        // a newly made one.
        EXPECT_TRUE(isUpperUuid(node->panel().id)) << c.dict << ": " << node->panel().id;
        EXPECT_EQ(node->panel().panelType, c.type) << c.dict;
        EXPECT_EQ(node->panel().location, c.location) << c.dict;
        EXPECT_EQ(node->panel().title, "Terminal");
    }
}

// Only the exact text "vertical" gives a vertical split; other spellings, other types and a
// missing key all read as horizontal.
TEST(SplitNode, FromDictReadsOrientationLeniently) {
    const std::string children = R"("first":{"type":"leaf","panelId":"A"},"second":{"type":"leaf","panelId":"B"})";
    struct Case {
        std::string orientation;
        std::string expected;
    };
    // Each fragment brings its own trailing comma, so the empty one still leaves valid JSON when
    // the pieces are joined.
    for (const auto& c : std::vector<Case>{{R"("orientation":"vertical",)", "v(tA, tB)"},
                                           {R"("orientation":"horizontal",)", "h(tA, tB)"},
                                           {R"("orientation":"Vertical",)", "h(tA, tB)"},
                                           {R"("orientation":1,)", "h(tA, tB)"},
                                           {"", "h(tA, tB)"}}) {
        auto node = SplitNode::fromDict(Json::parse(R"({"type":"split",)" + c.orientation + children + "}"), {});
        ASSERT_TRUE(node.has_value()) << c.orientation;
        EXPECT_EQ(shape(*node), c.expected) << c.orientation;
    }
}

// Unlike a leaf's details, a node's type and a split's two children have no fallback. One bad node
// is enough, however deep: in the last row it sits two splits down and the sound leaves around it
// don't save the tree.
TEST(SplitNode, AnyMalformedNodeMakesTheWholeTreeAbsent) {
    const std::string a = R"({"type":"leaf","panelId":"A"})";
    for (const std::string& dict : std::vector<std::string>{
             "{}",
             "[]",
             R"("leaf")",
             R"({"panelId":"A"})",
             R"({"type":5})",
             R"({"type":"pane"})",
             R"({"type":"split","first":)" + a + "}",
             R"({"type":"split","second":)" + a + "}",
             R"({"type":"split","first":)" + a + R"(,"second":[]})",
             R"({"type":"split","first":"A","second":)" + a + "}",
             R"({"type":"split","first":{},"second":)" + a + "}",
             R"({"type":"split","first":)" + a + R"(,"second":{"type":"split","first":)" + a +
                 R"(,"second":{"type":"nope"}}})",
         }) {
        EXPECT_FALSE(SplitNode::fromDict(Json::parse(dict), {}).has_value()) << dict;
    }
}

// Nested splits, each with a leaf beside the next split; `depth` splits in all.
Json nestedSplits(int depth, bool nestInFirst) {
    // Built from the innermost leaf outwards, in a loop and not by recursion, so the depth costs
    // no stack here. With depth 2 and nesting in first, the outer split holds P1 beside a split of
    // "last" and P0.
    Json node = {{"type", "leaf"}, {"panelId", "last"}};
    for (int i = 0; i < depth; ++i) {
        Json leafDict = {{"type", "leaf"}, {"panelId", "P" + std::to_string(i)}};
        Json split = {{"type", "split"}, {"orientation", "vertical"}};
        // Moved, since copying the tree built so far at each level would make the large depths
        // very slow.
        split[nestInFirst ? "first" : "second"] = std::move(node);
        split[nestInFirst ? "second" : "first"] = std::move(leafDict);
        node = std::move(split);
    }
    return node;
}

// The bound counts splits along a path: 256 are accepted and 257 refused. At 100'000, a reader
// that recursed to the bottom before checking could run out of stack.
TEST(SplitNode, FromDictRefusesTreesNestedPastTheBound) {
    struct Case {
        int depth;
        bool accepted;
    };
    // Both sides are tried, as a reader could count the depth correctly down one child and not the
    // other.
    for (bool nestInFirst : {false, true}) {
        for (const auto& c : std::vector<Case>{{1, true}, {256, true}, {257, false}, {300, false}, {100'000, false}}) {
            auto node = SplitNode::fromDict(nestedSplits(c.depth, nestInFirst), {});
            EXPECT_EQ(node.has_value(), c.accepted) << c.depth << (nestInFirst ? " first" : " second");
            if (node) {
                // Each split adds one leaf to the innermost one, so 256 splits hold 257 panels.
                EXPECT_EQ(node->allPanels().size(), static_cast<std::size_t>(c.depth) + 1);
            }
        }
    }
}

// The second argument maps panel ids to directories, and an entry there wins over the dictionary:
// p1 is stored at "/a" but read as "/b".
TEST(SplitNode, PanelCwdsReplaceTheStoredLocation) {
    const std::map<std::string, std::string> cwds{{"p1", "/b"}, {"p2", "/c"}};
    auto single = SplitNode::fromDict(Json::parse(R"({"type":"leaf","panelId":"p1","location":"/a"})"), cwds);
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->panel().location, "/b");

    auto nested = SplitNode::fromDict(Json::parse(R"({"type":"split",
        "first":{"type":"leaf","panelId":"p0","location":"/a"},
        "second":{"type":"leaf","panelId":"p2"}})"),
                                      cwds);
    ASSERT_TRUE(nested.has_value());
    // p0 has no entry in the map, so its stored location stays.
    EXPECT_EQ(nested->allPanels()[0].location, "/a");
    EXPECT_EQ(nested->allPanels()[1].location, "/c") << "also where the dictionary has no location";
}

// Written forms don't share one style: "Critical" has a capital while "strict" is lower case.
// Reading back is exact, so changing a form makes texts already written in the old one unreadable.
TEST(RecordTexts, EachEnumHasOneWrittenFormThatReadsBack) {
    EXPECT_EQ(toText(QueueEntryStatusDTO::pausedTokenLimit), "paused_token_limit");
    EXPECT_EQ(toText(AuditSeverityDTO::critical), "Critical");
    EXPECT_EQ(toText(EnforcementLevelDTO::strict), "strict");
    for (auto s : {QueueEntryStatusDTO::queued, QueueEntryStatusDTO::running, QueueEntryStatusDTO::pausedTokenLimit,
                   QueueEntryStatusDTO::pausedByUser, QueueEntryStatusDTO::completed, QueueEntryStatusDTO::failed,
                   QueueEntryStatusDTO::cancelled})
        EXPECT_EQ(fromText<QueueEntryStatusDTO>(toText(s)), s);
    // The written form is "terminal"; a different case gives no value instead of a default.
    EXPECT_FALSE(fromText<PanelTypeDTO>("Terminal").has_value());
}

TEST(RecordTexts, ProjectCostComparesAllFields) {
    ProjectCostDTO a;
    a.planName = "max";
    a.sessionCostUsd = 1.5;
    ProjectCostDTO b = a;
    EXPECT_EQ(a, b);
    b.sevenDayUtilization = 0.0;
    EXPECT_NE(a, b) << "an absent utilisation differs from zero";
    // Starts again from an equal record, so the next difference rests on the token count alone.
    b = a;
    b.alltimeCacheWriteTokens = 1;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace controller_test
