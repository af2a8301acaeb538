#pragma once
// A pane tree as one line of text, so that a test compares a whole layout at once:
// "h(t1, v(b2, t3))". A split is h (side by side) or v (stacked) around its first and second
// child; a leaf is t (terminal) or b (browser) followed by its panel's short name.
#include <initializer_list>
#include <map>
#include <string>

#include "kessa/app/controller/split_node.hpp"

namespace testing_support {

class PanelNames {
public:
    // Panels are numbered 1, 2, 3... in the order of `ids`, then in the order the trees show them;
    // one PanelNames over several trees keeps a panel's number while the layout changes around it.
    PanelNames(std::initializer_list<std::string> ids = {}) {
        for (const auto& id : ids) name(id);
    }
    // Every panel named by its own id, for trees built by hand with ids such as "A".
    static PanelNames ownIds() {
        PanelNames names;
        names.ownIds_ = true;
        return names;
    }

    std::string layout(const kessa::app::controller::SplitNode& node) {
        using kessa::app::controller::PanelTypeDTO;
        using kessa::app::controller::SplitOrientationDTO;
        if (node.isLeaf())
            return (node.panel().panelType == PanelTypeDTO::browser ? "b" : "t") + name(node.panel().id);
        return std::string(node.orientation() == SplitOrientationDTO::horizontal ? "h(" : "v(") +
               layout(node.first()) + ", " + layout(node.second()) + ")";
    }

private:
    std::string name(const std::string& id) {
        if (ownIds_) return id;
        return names_.try_emplace(id, std::to_string(names_.size() + 1)).first->second;
    }

    std::map<std::string, std::string> names_;
    bool ownIds_ = false;
};

// The tree's layout, its panels numbered in tree order.
inline std::string layoutText(const kessa::app::controller::SplitNode& node) { return PanelNames().layout(node); }

}  // namespace testing_support
