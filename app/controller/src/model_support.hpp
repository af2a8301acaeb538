#pragma once
// Small lookups the controller's operations share.
#include <optional>
#include <string>

#include "kessa/app/controller/split_node.hpp"
#include "kessa/base/graphemes.hpp"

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

// The start of a queued prompt as the audit log and the socket show it: its first 100
// characters as a person sees them, or all of it when shorter.
inline std::string contentPreview(const std::string& content) { return std::string(base::first_graphemes(content, 100)); }

}  // namespace kessa::app::controller
