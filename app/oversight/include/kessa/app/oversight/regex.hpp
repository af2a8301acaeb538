#pragma once
// Regex: one ICU regular expression, compiled once and shared by every thread. A text is searched
// in windows of 64 KiB, each with its own step budget, so a pathological text ends the search of
// one window (counted as no further match there) instead of hanging the caller, and text of any
// length is searched to its end. Text that is not valid UTF-8 is searched in its lossy form.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RegexPattern;
U_NAMESPACE_END

namespace kessa::app::oversight {

class Regex {
public:
    enum Options : unsigned { none = 0, caseInsensitive = 1, multiline = 2 };

    // What every match of a pattern holds, known from the pattern: one of `needles` (compared
    // ignoring ASCII case when the pattern ignores case) and, when `minRun` is not 0, a run of at
    // least `minRun` characters that are ASCII letters, digits or in `runExtra`. A window without
    // them is passed over unsearched, which makes ordinary prose cheap to scan for key shapes.
    struct Prefilter {
        std::vector<std::string_view> needles;
        std::size_t minRun = 0;
        std::string_view runExtra;
    };

    // None when the pattern is not valid ICU syntax.
    static std::optional<Regex> compile(std::string_view pattern, unsigned options = none,
                                        std::optional<Prefilter> prefilter = std::nullopt);
    // For patterns written in the program: an invalid one is a programming error and throws.
    explicit Regex(std::string_view pattern, unsigned options = none);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // Whether it matches anywhere in `text`.
    bool search(std::string_view text) const;
    // The non-overlapping matches, left to right.
    std::vector<std::string> findAll(std::string_view text) const;
    std::size_t count(std::string_view text) const;
    // The text (made valid UTF-8) with every match replaced by `replacement` as it is written.
    // With a marker, text whose search ran out of budget is replaced by it instead of kept.
    std::string replaceAll(std::string_view text, std::string_view replacement,
                           std::optional<std::string_view> unfinishedMarker = std::nullopt) const;

    // The byte ranges [begin, end) of the matches in `text`, which must be valid UTF-8.
    struct Span {
        std::size_t begin, end;
    };
    std::vector<Span> spans(std::string_view utf8) const;
    // The matches, and the stretches of text a search ran out of budget in before reaching
    // their end (none for an ordinary text); both in text order.
    struct Search {
        std::vector<Span> matches;
        std::vector<Span> unfinished;
    };
    Search searchAll(std::string_view utf8) const;

private:
    Regex() = default;
    // False when the window cannot hold a match.
    bool mayMatch(std::string_view window) const;

    std::shared_ptr<const icu::RegexPattern> pattern_;
    std::optional<Prefilter> prefilter_;
    bool caseInsensitive_ = false;
};

}  // namespace kessa::app::oversight
