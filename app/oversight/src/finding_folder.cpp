#include "finding_folder.hpp"

#include <utility>

#include "kessa/base/counted.hpp"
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

namespace {

bool powerOfTen(std::size_t n) {
    while (n >= 10 && n % 10 == 0) n /= 10;
    return n == 1;
}

void markFolded(controller::AuditEventInfoDTO& event, std::size_t count) {
    auto metadata = base::json::OrderedJson::parse(event.metadataJson, nullptr, false);
    if (!metadata.is_object()) metadata = base::json::OrderedJson::object();
    metadata["count"] = std::to_string(count);
    event.metadataJson = base::json::compact(metadata);
    event.description += " (" + base::counted(count, "report", "reports") +
                         " from this panel past the limit so far, counted, not listed)";
}

}  // namespace

bool DirectoryReportFolder::take(const std::string& panelId, const std::string& place,
                                 controller::AuditEventInfoDTO& event) {
    Panel& panel = panels_[panelId];
    auto visit = panel.visits.find(place);
    if (panel.listed < kListedPerPanel && (visit == panel.visits.end() || visit->second < kVisitsListed)) {
        if (visit == panel.visits.end()) panel.visits.emplace(place, 1);
        else ++visit->second;
        ++panel.listed;
        return true;
    }
    if (!powerOfTen(++panel.counted)) return false;
    markFolded(event, panel.counted);
    return true;
}

}  // namespace kessa::app::oversight
