#pragma once
// A time `ahead` of `now` as the stored files write it (whole seconds): the reset times the token
// panel reads.
#include <chrono>
#include <string>

#include "kessa/base/time.hpp"

inline std::string isoIn(std::chrono::seconds ahead, kessa::base::Timestamp now) {
    return kessa::base::format_rfc3339(std::chrono::time_point_cast<std::chrono::seconds>(now) + ahead);
}
