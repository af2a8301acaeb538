#pragma once
// Repeated findings of one scan, folded: the first hundred of a type are kept one by one, the rest
// become one event with their count, so that a task or transcript naming a secret path a million
// times cannot push the scan's other events out of the log.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "kessa/app/controller/audit_event.hpp"

namespace kessa::app::oversight {

class FindingFolder {
public:
    static constexpr std::size_t kListedSingly = 100;  // per event type and scan

    // True when the event is to be recorded on its own; otherwise it was counted into its type's fold.
    bool listSingly(controller::AuditEventInfoDTO& event);
    // One event per folded type: the first folded finding, with "count" in its metadata and the
    // number of the others in its description.
    std::vector<controller::AuditEventInfoDTO> takeFolded();

private:
    struct Folded {
        controller::AuditEventInfoDTO first;
        std::size_t count = 0;
    };
    std::map<std::string, std::size_t> perType_;
    std::map<std::string, Folded> folded_;
};

// The sensitive places terminals report as their directory, folded per panel: a program can
// report one a thousand times a second. Each place is listed for its first visits and each panel
// for its first findings; past either limit a report is counted, and the count is recorded as it
// reaches 1, 10, 100, ... so a steady stream leaves a handful of events that say how many.
class DirectoryReportFolder {
public:
    static constexpr std::size_t kVisitsListed = 10;     // per panel and place
    static constexpr std::size_t kListedPerPanel = 100;  // per panel

    // True when `event` (a finding of `place` in the panel) is to be recorded: on its own, or,
    // past the limits, rewritten as the fold's record with "count" in its metadata.
    bool take(const std::string& panelId, const std::string& place, controller::AuditEventInfoDTO& event);

private:
    struct Panel {
        std::map<std::string, std::size_t> visits;  // places listed, and how often
        std::size_t listed = 0;
        std::size_t counted = 0;
    };
    std::map<std::string, Panel> panels_;
};

}  // namespace kessa::app::oversight
