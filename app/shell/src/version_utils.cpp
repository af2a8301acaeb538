/*
 * Compares two version strings number by number and tells whether the first is newer. parse splits
 * each into its dotted numbers and a pre-release mark, and isVersion compares the numbers from the
 * left, using the marks only when all the numbers are equal.
 */
#include "kessa/app/shell/version_utils.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

namespace kessa::app::shell::VersionUtils {
namespace {

struct Parsed {
    std::vector<std::int64_t> pieces;
    bool preRelease = false;
};

// A whole piece: an optional sign, then decimal digits only.
std::optional<std::int64_t> parsePiece(std::string_view piece) {
    bool negative = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), magnitude);
    // A number too large for 64 bits makes from_chars report out of range, and the piece then
    // counts as no number.
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
    if (negative) {
        if (magnitude > kMax + 1) return std::nullopt;
        return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMax) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// "v1.4.0-rc.2" gives the pieces 1, 4 and 0 with preRelease set. The text after the dash is not
// kept, so rc.1 and rc.2 of one version compare alike.
Parsed parse(std::string_view text) {
    Parsed parsed;
    if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        text = text.substr(0, dash);
        parsed.preRelease = true;
    }
    while (!text.empty()) {
        const auto dot = text.find('.');
        const std::string_view piece = text.substr(0, dot);
        if (auto number = parsePiece(piece)) parsed.pieces.push_back(*number);
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return parsed;
}

}  // namespace

bool isVersion(std::string_view candidate, std::string_view reference) {
    const Parsed a = parse(candidate), b = parse(reference);
    const std::size_t length = std::max(a.pieces.size(), b.pieces.size());
    for (std::size_t i = 0; i < length; ++i) {
        // Missing pieces count as 0, so 1.2 equals 1.2.0, and 1.2.1 is newer than 1.2.
        const std::int64_t x = i < a.pieces.size() ? a.pieces[i] : 0;
        const std::int64_t y = i < b.pieces.size() ? b.pieces[i] : 0;
        if (x != y) return x > y;
    }
    // With equal numbers a release beats a pre-release: 2.0.0 is newer than 2.0.0-rc1, but not the
    // other way round.
    return b.preRelease && !a.preRelease;
}

}  // namespace kessa::app::shell::VersionUtils
