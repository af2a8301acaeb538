#include "kessa/app/oversight/queue_failure_reason.hpp"

#include "kessa/app/oversight/audit_scanner.hpp"
#include "kessa/app/oversight/queue_output_model.hpp"
#include "kessa/base/graphemes.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::app::oversight {
namespace {

// Of a text longer than this only its start (a result) or its end (standard error) is looked at:
// the reason is one line of a few hundred characters, and a stream may hold 64 MiB.
constexpr std::size_t kLookedAt = 16 * 1024;

// Plain text on one line: no escape sequences or control characters, every run of blanks and
// line breaks one space, cut at the bound with an ellipsis.
std::optional<std::string> oneLine(std::string_view text) {
    text = text.substr(0, kLookedAt);
    const std::string plain = AuditScanner::stripControlSequences(base::to_utf8_lossy(text));
    std::string line;
    for (char c : plain) {
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!blank) line += c;
        else if (!line.empty() && line.back() != ' ') line += ' ';
    }
    if (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty()) return std::nullopt;
    const std::string_view kept = base::first_graphemes(line, kFailureReasonCharacters);
    return kept.size() == line.size() ? line : std::string(kept) + "\u2026";
}

// The last line of `errors` with anything but blanks and control sequences on it.
std::optional<std::string> lastLine(std::string_view errors) {
    if (errors.size() > kLookedAt) errors.remove_prefix(errors.size() - kLookedAt);
    while (!errors.empty()) {
        const auto end = errors.find_last_not_of("\r\n");
        if (end == std::string_view::npos) return std::nullopt;
        errors = errors.substr(0, end + 1);
        const auto start = errors.find_last_of('\n');
        const std::string_view line = start == std::string_view::npos ? errors : errors.substr(start + 1);
        if (auto text = oneLine(line)) return text;
        errors = start == std::string_view::npos ? std::string_view() : errors.substr(0, start);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> queueFailureReason(std::string_view output, std::string_view errors) {
    if (auto result = queueOutputError(output))
        if (auto text = oneLine(*result)) return text;
    return lastLine(errors);
}

}  // namespace kessa::app::oversight
