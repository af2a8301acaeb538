#pragma once
// Small lookups the controller's operations share.
#include <optional>
#include <string>

#include "kessa/app/controller/split_node.hpp"

namespace kessa::app::controller {

// Matches a record whose id is `id`, for std::find_if and std::erase_if.
inline auto hasId(const std::string& id) {
    return [&id](const auto& record) { return record.id == id; };
}

// The id of the tree's first panel in allPanels order.
inline std::string firstPanelId(const SplitNode& tree) {
    const SplitNode* node = &tree;
    while (!node->isLeaf()) node = &node->first();
    return node->panel().id;
}

}  // namespace kessa::app::controller
