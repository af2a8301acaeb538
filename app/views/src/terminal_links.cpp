/*
 * Decides by its scheme whether a link may be opened.
 */
#include "kessa/app/views/terminal_links.hpp"

#include <array>
#include <cctype>

namespace kessa::app::views {

bool hasOneOfSchemes(std::string_view uri, std::span<const std::string_view> schemes) {
    for (std::string_view scheme : schemes) {
        if (uri.size() <= scheme.size()) continue;
        bool same = true;
        // Only the link is lowercased, so schemes must be given in lower case.
        for (std::size_t i = 0; i < scheme.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(uri[i])) == scheme[i];
        if (same) return true;
    }
    return false;
}

bool isOpenableLink(std::string_view uri) {
    constexpr std::array<std::string_view, 3> kSchemes{"http://", "https://", "mailto:"};
    return hasOneOfSchemes(uri, kSchemes);
}

}  // namespace kessa::app::views
