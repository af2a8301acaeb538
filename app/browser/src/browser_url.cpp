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

bool isDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// 127.0.0.0/8 written as four decimal parts of at most 255.
bool isLoopbackIPv4(std::string_view host) {
    int parts = 0;
    while (true) {
        const auto dot = host.find('.');
        const std::string_view part = host.substr(0, dot);
        if (!isDigits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
        if (parts == 0 && part != "127") return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    return parts == 4;
}

// "localhost", 127.x.y.z or [::1], with or without ":port" and a path, query or fragment:
// local development servers answer plain http, so "https://" would only give a TLS error.
bool isLoopbackAddress(std::string_view text) {
    if (text.find_first_of(" \t") != std::string_view::npos) return false;
    std::string_view authority = text.substr(0, text.find_first_of("/?#"));
    std::string_view host = authority, port;
    if (authority.starts_with("[")) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(0, close + 1);
        const std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(":")) return false;
        port = rest;
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon);
    }
    if (!port.empty() && (!isDigits(port.substr(1)) || port.size() > 6)) return false;
    return lowered(host) == "localhost" || host == "[::1]" || isLoopbackIPv4(host);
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
            controller::logInfo("blocked navigation to " + std::string(scheme) + ": URI");
            return "about:blank";
        }
    }
    for (std::string_view prefix : {"http://", "https://", "about:"})
        if (text.starts_with(prefix)) return text;
    if (isLoopbackAddress(text)) return "http://" + text;
    if (text.find('.') != std::string::npos && text.find(' ') == std::string::npos) return "https://" + text;
    return "https://" KESSA_SEARCH_HOST "/?q=" + formEncoded(text);
}

}  // namespace kessa::app::views
