/*
 * Turns timestamps into RFC 3339 text and back. Formatting writes UTC, with as few fraction digits
 * out of 0, 3, 6 or 9 as keep the exact value. Parsing moves one position through the text with
 * digits and expect, which advance it only on success, then checks the date and applies the
 * offset. Text that does not match to its last character gives nullopt.
 */
#include "kessa/base/time.hpp"

#include <cstdint>
#include <limits>

#include <date/date.h>
#include <fmt/format.h>

namespace kessa::base {

using namespace std::chrono;

Timestamp now_utc() { return time_point_cast<nanoseconds>(system_clock::now()); }

std::string format_rfc3339(Timestamp t, UtcSuffix suffix) {
    // Rounding down keeps the time of day from going negative before 1970: one nanosecond before
    // the epoch is the day before at 23:59:59.999999999.
    auto day = floor<days>(t);
    auto ymd = date::year_month_day{date::sys_days{day.time_since_epoch()}};
    auto tod = date::hh_mm_ss<nanoseconds>{t - day};
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                  tod.hours().count(), tod.minutes().count(), tod.seconds().count());
    auto ns = tod.subseconds().count();
    if (ns != 0) {
        // 500'000'000 ns gives ".500", 1'500'000 gives ".001500" and 1'500 gives ".000001500".
        if (ns % 1'000'000 == 0)
            out += fmt::format(".{:03}", ns / 1'000'000);
        else if (ns % 1'000 == 0)
            out += fmt::format(".{:06}", ns / 1'000);
        else
            out += fmt::format(".{:09}", ns);
    }
    out += suffix == UtcSuffix::Z ? "Z" : "+00:00";
    return out;
}

namespace {

// Reads exactly `n` decimal digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, int n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (int i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    pos += n;
    return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::optional<Timestamp> parse_rfc3339(std::string_view s) {
    std::size_t p = 0;
    int y, mo, d, h, mi, se;
    if (!digits(s, p, 4, y) || !expect(s, p, '-') || !digits(s, p, 2, mo) || !expect(s, p, '-') ||
        !digits(s, p, 2, d))
        return std::nullopt;
    if (p >= s.size() || (s[p] != 'T' && s[p] != 't' && s[p] != ' ')) return std::nullopt;
    ++p;
    if (!digits(s, p, 2, h) || !expect(s, p, ':') || !digits(s, p, 2, mi) || !expect(s, p, ':') ||
        !digits(s, p, 2, se))
        return std::nullopt;
    // A leap second written as :60 is turned down too.
    if (h > 23 || mi > 59 || se > 59) return std::nullopt;
    std::int64_t frac_ns = 0;
    if (p < s.size() && s[p] == '.') {
        ++p;
        std::size_t start = p;
        // The first digit is worth 100 ms and each later one a tenth of the last: ".25" gives
        // 200'000'000 + 50'000'000.
        std::int64_t scale = 100'000'000;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
            frac_ns += (s[p] - '0') * scale;  // digits past the ninth are read and dropped
            scale /= 10;
            ++p;
        }
        if (p == start) return std::nullopt;
    }
    int offset_min = 0;
    if (p < s.size() && (s[p] == 'Z' || s[p] == 'z')) {
        ++p;
    } else if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
        int sign = s[p] == '-' ? -1 : 1;
        ++p;
        int oh, om;
        if (!digits(s, p, 2, oh) || !expect(s, p, ':') || !digits(s, p, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // The offset is how far local time is ahead of UTC, so it is subtracted below:
        // 12:00:00+02:00 gives 120 minutes and 10:00:00 UTC.
        offset_min = sign * (oh * 60 + om);
    } else {
        return std::nullopt;
    }
    if (p != s.size()) return std::nullopt;
    date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                             date::day{static_cast<unsigned>(d)}};
    // Month and day have only been read as two digits so far; this turns down month 13, day 0 and
    // 30 February.
    if (!ymd.ok()) return std::nullopt;
    // Whole seconds first: a Timestamp counts nanoseconds in 64 bits (years 1677 to 2262), and a
    // time outside that range is unreadable rather than wrapped round.
    const std::int64_t secs = std::int64_t{date::sys_days{ymd}.time_since_epoch().count()} * 86'400 +
                              h * 3'600 + mi * 60 + se - std::int64_t{offset_min} * 60;
    // One second is held back at each end, so adding a fraction of up to 999'999'999 ns cannot
    // overflow.
    constexpr std::int64_t kMaxSecs = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
    if (secs < -kMaxSecs || secs > kMaxSecs) return std::nullopt;
    return Timestamp{seconds{secs} + nanoseconds{frac_ns}};
}

}  // namespace kessa::base
