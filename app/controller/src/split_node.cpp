/*
 * Builds, edits and stores a binary tree whose leaves are panels and whose inner nodes are splits
 * with an orientation. Edits never change a node in place: they return a new tree, and the
 * children of a split are shared pointers to const nodes. toDict and fromDict carry the tree
 * through JSON, where a part that cannot be read makes the whole tree fail.
 */
#include "kessa/app/controller/split_node.hpp"

#include "kessa/app/controller/stamps.hpp"

namespace kessa::app::controller {

using base::json::Json;

namespace {

// Depth first, the first child before the second, which fixes the order of allPanels.
void collectPanels(const SplitNode& node, std::vector<PanelInfoDTO>& out) {
    if (node.isLeaf()) {
        out.push_back(node.panel());
        return;
    }
    collectPanels(node.first(), out);
    collectPanels(node.second(), out);
}

// The pointer leads into `dict` and is good only while that is alive and unchanged. A missing key
// and a value that is not a string both give null.
const std::string* textMember(const Json& dict, const char* key) {
    auto it = dict.find(key);
    return it != dict.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::optional<SplitNode> nodeFromDict(const Json& dict, const std::map<std::string, std::string>& panelCwds,
                                      int splitsAbove) {
    if (!dict.is_object() || dict.empty()) return std::nullopt;
    const std::string* type = textMember(dict, "type");
    if (type == nullptr) return std::nullopt;

    // A leaf is read leniently: a missing id gets a new one, a panel type other than browser
    // becomes a terminal, and a missing location becomes the root folder.
    if (*type == "leaf") {
        const std::string* panelId = textMember(dict, "panelId");
        const std::string* panelType = textMember(dict, "panelType");
        const std::string* location = textMember(dict, "location");
        PanelInfoDTO panel{
            .id = panelId ? *panelId : newId(),
            .panelType = panelType && *panelType == toText(PanelTypeDTO::browser) ? PanelTypeDTO::browser
                                                                                   : PanelTypeDTO::terminal,
            .title = "Terminal",
            .location = location ? *location : "/",
            .hasUnread = false,
        };
        // A directory recorded for the panel wins over the location stored in the leaf.
        if (auto cwd = panelCwds.find(panel.id); cwd != panelCwds.end()) panel.location = cwd->second;
        return SplitNode::leaf(std::move(panel));
    }

    if (*type == "split") {
        // Bounds the recursion for deeply nested input. With a limit of 2, a split under one split
        // is read and a split under two is refused, while a leaf under two is still accepted.
        if (splitsAbove >= SplitNode::kMaxSplitDepth) return std::nullopt;
        const std::string* orientation = textMember(dict, "orientation");
        auto first = dict.find("first");
        auto second = dict.find("second");
        if (first == dict.end() || !first->is_object() || second == dict.end() || !second->is_object())
            return std::nullopt;
        auto firstNode = nodeFromDict(*first, panelCwds, splitsAbove + 1);
        if (!firstNode) return std::nullopt;
        auto secondNode = nodeFromDict(*second, panelCwds, splitsAbove + 1);
        if (!secondNode) return std::nullopt;
        return SplitNode::split(orientation && *orientation == toText(SplitOrientationDTO::vertical)
                                    ? SplitOrientationDTO::vertical
                                    : SplitOrientationDTO::horizontal,
                                std::move(*firstNode), std::move(*secondNode));
    }
    return std::nullopt;
}

}  // namespace

SplitNode SplitNode::leaf(PanelInfoDTO panel) { return SplitNode(std::move(panel)); }

SplitNode SplitNode::split(SplitOrientationDTO orientation, SplitNode first, SplitNode second) {
    return SplitNode(Split{orientation, std::make_shared<const SplitNode>(std::move(first)),
                           std::make_shared<const SplitNode>(std::move(second))});
}

std::vector<PanelInfoDTO> SplitNode::allPanels() const {
    std::vector<PanelInfoDTO> panels;
    collectPanels(*this, panels);
    return panels;
}

// The replacement may itself be a split, which is how one pane can become two. With an id that is
// not in the tree the result equals the original.
SplitNode SplitNode::replacing(std::string_view panelId, const SplitNode& replacement) const {
    if (isLeaf()) return panel().id == panelId ? replacement : *this;
    return split(orientation(), first().replacing(panelId, replacement), second().replacing(panelId, replacement));
}

// A split that loses one child gives way to the other, so no split is left with a single child:
// removing B from split(A, split(B, C)) gives split(A, C). None means that no panel remains.
std::optional<SplitNode> SplitNode::removing(std::string_view panelId) const {
    if (isLeaf()) return panel().id == panelId ? std::nullopt : std::optional<SplitNode>(*this);
    auto firstLeft = first().removing(panelId);
    auto secondLeft = second().removing(panelId);
    if (!firstLeft) return secondLeft;
    if (!secondLeft) return firstLeft;
    return split(orientation(), std::move(*firstLeft), std::move(*secondLeft));
}

Json SplitNode::toDict() const {
    if (isLeaf()) {
        // Title and unread mark are not written; reading the leaf back gives "Terminal" and no
        // unread mark.
        const PanelInfoDTO& p = panel();
        return Json{{"type", "leaf"},
                    {"panelId", p.id},
                    {"panelType", toText(p.panelType)},
                    {"location", p.location}};
    }
    return Json{{"type", "split"},
                {"orientation", toText(orientation())},
                {"first", first().toDict()},
                {"second", second().toDict()}};
}

std::optional<SplitNode> SplitNode::fromDict(const Json& dict, const std::map<std::string, std::string>& panelCwds) {
    return nodeFromDict(dict, panelCwds, 0);
}

}  // namespace kessa::app::controller
