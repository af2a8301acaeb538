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

}  // namespace kessa::app::oversight
