#include "kessa/base/graphemes.hpp"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace kessa::base {
namespace {

// Making a break iterator loads ICU's rules: once per thread, then only the text changes.
icu::BreakIterator* character_iterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        return U_SUCCESS(status) ? std::move(it) : nullptr;
    }();
    return iterator.get();
}

// Plain ASCII other than CR is one character per byte; CR may pair with a following LF.
bool simple_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; });
}

}  // namespace

std::string_view first_graphemes(std::string_view text, std::size_t n) {
    if (n == 0) return text.substr(0, 0);
    // A following combining mark would join the n-th character, so look one byte further.
    if (simple_ascii(text.substr(0, n + 1))) return text.substr(0, std::min(n, text.size()));

    icu::BreakIterator* it = character_iterator();
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
    if (!it || U_FAILURE(status)) return text;  // no ICU data: nothing sensible to cut at
    it->setText(&ut, status);
    std::size_t end = 0;
    if (U_SUCCESS(status)) {
        it->first();
        for (std::size_t count = 0; count < n; ++count) {
            const int32_t next = it->next();
            if (next == icu::BreakIterator::DONE) {
                end = text.size();
                break;
            }
            end = static_cast<std::size_t>(next);  // native index of UTF-8 text: a byte offset
        }
    } else {
        end = text.size();
    }
    // The iterator still points into `text` until the next call gives it new text.
    utext_close(&ut);
    return text.substr(0, end);
}

}  // namespace kessa::base
