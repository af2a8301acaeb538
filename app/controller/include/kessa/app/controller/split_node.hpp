#pragma once
// SplitNode: the pane tree of one workspace. A leaf holds one panel (a pane is a leaf); a split
// holds an orientation and two children, with no ratio and no id. Subtrees are immutable and
// shared between trees: every operation returns a new tree and leaves its input as it was.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kessa/app/controller/records.hpp"
#include "kessa/base/json.hpp"

namespace kessa::app::controller {

class SplitNode {
public:
    // fromDict refuses trees nested deeper than this many splits, so a damaged file cannot
    // exhaust the stack.
    static constexpr int kMaxSplitDepth = 256;

    static SplitNode leaf(PanelInfoDTO panel);
    static SplitNode split(SplitOrientationDTO orientation, SplitNode first, SplitNode second);

    bool isLeaf() const { return std::holds_alternative<PanelInfoDTO>(node_); }
    // The leaf's panel; only for a leaf.
    const PanelInfoDTO& panel() const { return std::get<PanelInfoDTO>(node_); }
    // The split's parts; only for a split.
    SplitOrientationDTO orientation() const { return std::get<Split>(node_).orientation; }
    const SplitNode& first() const { return *std::get<Split>(node_).first; }
    const SplitNode& second() const { return *std::get<Split>(node_).second; }

    // The leaves' panels, first child before second (left to right, top to bottom). A panel's
    // index here is its index for focus movement and reordering.
    std::vector<PanelInfoDTO> allPanels() const;
    // Calls `visit` with each leaf's panel in allPanels() order, copying none.
    template <typename Visit>
    void eachPanel(Visit&& visit) const {
        if (isLeaf()) return visit(panel());
        first().eachPanel(visit);
        second().eachPanel(visit);
    }

    // Every leaf whose panel id is `panelId` becomes `replacement`.
    SplitNode replacing(std::string_view panelId, const SplitNode& replacement) const;

    // The tree without the leaves of `panelId`; a split left with one child gives way to it.
    // None when nothing remains.
    std::optional<SplitNode> removing(std::string_view panelId) const;

    // {"type":"leaf","panelId","panelType","location"} or
    // {"type":"split","orientation","first","second"}; titles and unread flags are not written.
    base::json::Json toDict() const;

    // Reads toDict's form; a `panelCwds` entry replaces the location of its panel. Every panel is
    // titled "Terminal". None when any node is malformed.
    static std::optional<SplitNode> fromDict(const base::json::Json& dict,
                                             const std::map<std::string, std::string>& panelCwds);

private:
    struct Split {
        SplitOrientationDTO orientation;
        std::shared_ptr<const SplitNode> first;
        std::shared_ptr<const SplitNode> second;
    };
    explicit SplitNode(std::variant<PanelInfoDTO, Split> node) : node_(std::move(node)) {}

    std::variant<PanelInfoDTO, Split> node_;
};

}  // namespace kessa::app::controller
