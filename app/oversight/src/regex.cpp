#include "kessa/app/oversight/regex.hpp"

#include <stdexcept>

#include <unicode/regex.h>
#include <unicode/utext.h>

#include "kessa/base/utf8.hpp"

namespace kessa::app::oversight {
namespace {

// Steps of ICU's match engine per search (each about ten thousand operations): far beyond what a
// screen of text or a prompt needs, and a fraction of a second when a pattern backtracks without end.
constexpr int32_t kStepLimit = 2000;

std::shared_ptr<const icu::RegexPattern> build(std::string_view pattern, unsigned options) {
    uint32_t flags = 0;
    if (options & Regex::caseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
    if (options & Regex::multiline) flags |= UREGEX_MULTILINE;
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(),
                                                                                 static_cast<int32_t>(pattern.size()))),
                                   flags, where, status));
    if (U_FAILURE(status)) return nullptr;
    return std::shared_ptr<const icu::RegexPattern>(std::move(compiled));
}

// Walks the matches of one search over valid UTF-8; the pattern is shared, the matcher is not.
template <class OnMatch>
void eachMatch(const icu::RegexPattern& pattern, std::string_view utf8, OnMatch on_match) {
    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    utext_openUTF8(&text, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    if (U_FAILURE(status)) return;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
    if (U_SUCCESS(status)) matcher->reset(&text);
    if (U_SUCCESS(status)) matcher->setTimeLimit(kStepLimit, status);
    // A time-out or any other failure ends the search: what was found before it stands.
    while (U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status)) {
        // Native indices of UTF-8 text are byte offsets.
        const auto begin = static_cast<std::size_t>(matcher->start64(status));
        const auto end = static_cast<std::size_t>(matcher->end64(status));
        if (U_FAILURE(status) || !on_match(begin, end)) break;
    }
    matcher.reset();
    utext_close(&text);
}

}  // namespace

std::optional<Regex> Regex::compile(std::string_view pattern, unsigned options) {
    Regex r;
    r.pattern_ = build(pattern, options);
    if (!r.pattern_) return std::nullopt;
    return r;
}

Regex::Regex(std::string_view pattern, unsigned options) : pattern_(build(pattern, options)) {
    if (!pattern_) throw std::invalid_argument("invalid regular expression: " + std::string(pattern));
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::vector<Regex::Span> Regex::spans(std::string_view utf8) const {
    std::vector<Span> out;
    eachMatch(*pattern_, utf8, [&](std::size_t b, std::size_t e) {
        out.push_back({b, e});
        return true;
    });
    return out;
}

bool Regex::search(std::string_view text) const {
    bool found = false;
    eachMatch(*pattern_, base::to_utf8_lossy(text), [&](std::size_t, std::size_t) {
        found = true;
        return false;
    });
    return found;
}

std::vector<std::string> Regex::findAll(std::string_view text) const {
    const std::string valid = base::to_utf8_lossy(text);
    std::vector<std::string> out;
    for (const Span& s : spans(valid)) out.push_back(valid.substr(s.begin, s.end - s.begin));
    return out;
}

std::size_t Regex::count(std::string_view text) const {
    return spans(base::to_utf8_lossy(text)).size();
}

std::string Regex::replaceAll(std::string_view text, std::string_view replacement) const {
    const std::string valid = base::to_utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    std::size_t copied = 0;
    for (const Span& s : spans(valid)) {
        out.append(valid, copied, s.begin - copied);
        out.append(replacement);
        copied = s.end;
    }
    out.append(valid, copied);
    return out;
}

}  // namespace kessa::app::oversight
