#include "finding_folder.hpp"

#include <utility>

#include "kessa/base/json.hpp"

namespace kessa::app::oversight {

bool FindingFolder::listSingly(controller::AuditEventInfoDTO& event) {
    if (++perType_[event.eventType] <= kListedSingly) return true;
    auto& fold = folded_[event.eventType];
    if (fold.count++ == 0) fold.first = std::move(event);
    return false;
}

std::vector<controller::AuditEventInfoDTO> FindingFolder::takeFolded() {
    std::vector<controller::AuditEventInfoDTO> events;
    for (auto& [type, fold] : folded_) {
        auto metadata = base::json::OrderedJson::parse(fold.first.metadataJson, nullptr, false);
        if (!metadata.is_object()) metadata = base::json::OrderedJson::object();
        metadata["count"] = std::to_string(fold.count);
        fold.first.metadataJson = base::json::compact(metadata);
        fold.first.description += " (and " + std::to_string(fold.count - 1) + " more like it)";
        events.push_back(std::move(fold.first));
    }
    folded_.clear();
    perType_.clear();
    return events;
}

}  // namespace kessa::app::oversight
