// The address rules of browser panes: what typed text loads.
#include <algorithm>
#include <cctype>

#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/views/browser_view.hpp"

namespace kessa::app::views {

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// A search query as a form sends it: space as "+", every byte but the unreserved ones
// percent-encoded, so "c++" or "a&b" searches for what was typed.
std::string formEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

}  // namespace

bool BrowserView::isBlockedScheme(std::string_view scheme) {
    const std::string lower = lowered(scheme);
    return std::find(blockedSchemes.begin(), blockedSchemes.end(), lower) != blockedSchemes.end();
}

std::string BrowserView::normalizeURL(std::string_view input) {
    const auto first = input.find_first_not_of(" \t");
    if (first == std::string_view::npos) input = {};
    else input = input.substr(first, input.find_last_not_of(" \t") - first + 1);
    const std::string text(input);

    const std::string lower = lowered(text);
    for (std::string_view scheme : blockedSchemes) {
        if (lower.starts_with(std::string(scheme) + ":")) {
            controller::logLine("blocked navigation to " + std::string(scheme) + ": URI");
            return "about:blank";
        }
    }
    for (std::string_view prefix : {"http://", "https://", "about:"})
        if (text.starts_with(prefix)) return text;
    if (text.find('.') != std::string::npos && text.find(' ') == std::string::npos) return "https://" + text;
    return "https://" KESSA_SEARCH_HOST "/?q=" + formEncoded(text);
}

}  // namespace kessa::app::views
