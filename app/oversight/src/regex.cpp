#include "kessa/app/oversight/regex.hpp"

#include <algorithm>
#include <stdexcept>

#include <unicode/regex.h>
#include <unicode/utext.h>

#include "kessa/base/utf8.hpp"

namespace kessa::app::oversight {
namespace {

// Steps of ICU's match engine per search (each about ten thousand operations): far beyond what a
// window of text needs, and a fraction of a second when a pattern backtracks without end.
constexpr int32_t kStepLimit = 2000;

// Long texts are searched in windows, each with its own step budget, so that the budget bounds
// the work per window and never the length of text a search can cover. A window overlaps the
// next by more than the longest key shape the rules look for; a match that runs into the end of
// a window is taken from the next one, where it is whole.
constexpr std::size_t kWindowBytes = std::size_t{64} << 10;
constexpr std::size_t kOverlapBytes = 1024;
constexpr std::size_t kContextBytes = 64;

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

// The matches of one search over one window of valid UTF-8, as offsets into the window; false
// when the search could not finish (its budget ran out or ICU failed).
bool windowMatches(const icu::RegexPattern& pattern, std::string_view utf8, std::vector<Regex::Span>& out) {
    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    utext_openUTF8(&text, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    if (U_FAILURE(status)) return false;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
    if (U_SUCCESS(status)) matcher->reset(&text);
    if (U_SUCCESS(status)) matcher->setTimeLimit(kStepLimit, status);
    while (U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status)) {
        // Native indices of UTF-8 text are byte offsets.
        const auto begin = static_cast<std::size_t>(matcher->start64(status));
        const auto end = static_cast<std::size_t>(matcher->end64(status));
        if (U_SUCCESS(status)) out.push_back({begin, end});
    }
    matcher.reset();
    utext_close(&text);
    return U_SUCCESS(status);
}

// Characters whose case folding holds ASCII letters (the long s, the Kelvin sign, sharp s,
// dotted capital I, the Latin ligatures, …): a window holding one may match a needle or a letter
// run that its ASCII spelling does not show, so it is always searched.
constexpr std::string_view kFoldsToAscii[] = {
    "\xC3\x9F", "\xC4\xB0", "\xC5\x89", "\xC5\xBF", "\xC7\xB0", "\xE1\xBA\x96", "\xE1\xBA\x97",
    "\xE1\xBA\x98", "\xE1\xBA\x99", "\xE1\xBA\x9A", "\xE1\xBA\x9E", "\xE2\x84\xAA", "\xEF\xAC\x80",
    "\xEF\xAC\x81", "\xEF\xAC\x82", "\xEF\xAC\x83", "\xEF\xAC\x84", "\xEF\xAC\x85", "\xEF\xAC\x86"};

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool holdsIgnoringCase(std::string_view text, std::string_view needle) {
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                       [](char a, char b) { return asciiLower(a) == asciiLower(b); }) != text.end();
}

bool hasRun(std::string_view text, std::size_t minRun, std::string_view extra) {
    std::size_t run = 0;
    for (char c : text) {
        const bool in = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        extra.find(c) != std::string_view::npos;
        run = in ? run + 1 : 0;
        if (run >= minRun) return true;
    }
    return false;
}

// Moves `at` back to the start of a UTF-8 character.
std::size_t characterStart(std::string_view utf8, std::size_t at) {
    while (at > 0 && at < utf8.size() && (static_cast<unsigned char>(utf8[at]) & 0xC0) == 0x80) --at;
    return at;
}

}  // namespace

std::optional<Regex> Regex::compile(std::string_view pattern, unsigned options, std::optional<Prefilter> prefilter) {
    Regex r;
    r.pattern_ = build(pattern, options);
    if (!r.pattern_) return std::nullopt;
    r.prefilter_ = std::move(prefilter);
    r.caseInsensitive_ = (options & caseInsensitive) != 0;
    return r;
}

bool Regex::mayMatch(std::string_view window) const {
    if (!prefilter_) return true;
    if (caseInsensitive_)
        for (std::string_view special : kFoldsToAscii)
            if (window.find(special) != std::string_view::npos) return true;
    const bool needle = std::any_of(prefilter_->needles.begin(), prefilter_->needles.end(), [&](std::string_view n) {
        return caseInsensitive_ ? holdsIgnoringCase(window, n) : window.find(n) != std::string_view::npos;
    });
    return needle && (prefilter_->minRun == 0 || hasRun(window, prefilter_->minRun, prefilter_->runExtra));
}

Regex::Regex(std::string_view pattern, unsigned options) : pattern_(build(pattern, options)) {
    if (!pattern_) throw std::invalid_argument("invalid regular expression: " + std::string(pattern));
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

Regex::Search Regex::searchAll(std::string_view utf8) const {
    Search result;
    std::size_t from = 0;     // where the window starts
    std::size_t start = 0;    // where this window's new matches may begin (text before is context)
    std::size_t covered = 0;  // the end of the last match taken or stretch given up
    std::vector<Span> found;
    while (true) {
        const std::size_t end = characterStart(utf8, std::min(utf8.size(), from + kWindowBytes));
        const bool last = end == utf8.size();
        // Matches beginning past `limit` are taken from the next window, which holds them whole.
        std::size_t limit = last ? utf8.size() : characterStart(utf8, end - kOverlapBytes);
        found.clear();
        const std::string_view window = utf8.substr(from, end - from);
        const bool finished = !mayMatch(window) || windowMatches(*pattern_, window, found);
        for (Span s : found) {
            s.begin += from;
            s.end += from;
            if (s.begin < std::max(covered, start)) continue;  // taken already, or seen with its context
            if (!last && s.begin >= limit) break;
            if (!last && s.end == end && s.begin > start) {
                limit = s.begin;  // it may go on past the window
                break;
            }
            result.matches.push_back(s);
            covered = s.end;
        }
        if (!finished) {
            // What the search did not reach is not known to be free of matches.
            const std::size_t stop = last ? utf8.size() : limit;
            if (stop > covered) result.unfinished.push_back({covered, stop});
            covered = std::max(covered, stop);
        }
        if (last) return result;
        // A little text before the next window's first possible match, for look-behind and \b.
        start = std::max(covered, limit);
        from = std::max(covered, characterStart(utf8, limit - std::min<std::size_t>(limit - from, kContextBytes)));
        if (start >= utf8.size()) return result;
    }
}

std::vector<Regex::Span> Regex::spans(std::string_view utf8) const { return searchAll(utf8).matches; }

bool Regex::search(std::string_view text) const {
    const Search s = searchAll(base::to_utf8_lossy(text));
    return !s.matches.empty();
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

std::string Regex::replaceAll(std::string_view text, std::string_view replacement,
                              std::optional<std::string_view> unfinishedMarker) const {
    const std::string valid = base::to_utf8_lossy(text);
    const Search s = searchAll(valid);
    // Matches and unfinished stretches never overlap; merge them in text order.
    struct Piece {
        Span span;
        std::string_view with;
    };
    std::vector<Piece> pieces;
    for (const Span& m : s.matches) pieces.push_back({m, replacement});
    if (unfinishedMarker)
        for (const Span& u : s.unfinished) pieces.push_back({u, *unfinishedMarker});
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.span.begin < b.span.begin; });
    std::string out;
    out.reserve(valid.size());
    std::size_t copied = 0;
    for (const Piece& p : pieces) {
        out.append(valid, copied, p.span.begin - copied);
        out.append(p.with);
        copied = p.span.end;
    }
    out.append(valid, copied);
    return out;
}

}  // namespace kessa::app::oversight
