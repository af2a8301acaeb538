/*
 * Makes upper-case random UUIDs and RFC 3339 stamps cut to whole seconds, and parses stamps
 * without a fraction.
 */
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

std::optional<base::Timestamp> wholeSecondStamp(std::string_view text) {
    // The shortest form, YYYY-MM-DDThh:mm:ssZ, has 20 characters with the T at index 10; checking
    // the length first keeps that index in range.
    if (text.size() < 20 || text[10] != 'T' || text.find('.') != std::string_view::npos) return std::nullopt;
    return base::parse_rfc3339(text);
}

}  // namespace kessa::app::controller
