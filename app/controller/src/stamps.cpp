#include "kessa/app/controller/stamps.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "kessa/base/uuid.hpp"

namespace kessa::app::controller {

std::string newId() {
    std::string text = base::Uuid::random().to_string();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string timestampText(base::Timestamp t) {
    return base::format_rfc3339(std::chrono::floor<std::chrono::seconds>(t));
}

std::string timestampNow() { return timestampText(base::now_utc()); }

}  // namespace kessa::app::controller
