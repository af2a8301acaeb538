#include "kessa/app/views/terminal_links.hpp"

#include <array>
#include <cctype>

namespace kessa::app::views {

bool isOpenableLink(std::string_view uri) {
    constexpr std::array<std::string_view, 3> kSchemes{"http://", "https://", "mailto:"};
    for (std::string_view scheme : kSchemes) {
        if (uri.size() <= scheme.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(uri[i])) == scheme[i];
        if (same) return true;
    }
    return false;
}

}  // namespace kessa::app::views
