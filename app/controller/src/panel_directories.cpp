// Following each terminal's working directory, and the directories a workspace's panels show.
#include <glib.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/directory_report.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::app::controller {

// Turns "my%20dir" into "my dir". GLib returns null for a malformed escape or an escaped NUL, and
// bytes that are not UTF-8 are refused too, so the caller gets nullopt in place of damaged text.
// GLib allocates the buffer, so it is copied and then released with g_free.
std::optional<std::string> percentDecoded(std::string_view text) {
    char* decoded = g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr);
    if (decoded == nullptr) return std::nullopt;
    std::string result(decoded);
    g_free(decoded);
    if (!base::is_valid_utf8(result)) return std::nullopt;
    return result;
}

namespace {

// A terminal reports its directory as a file address ("file:///home/me/my%20dir/").
std::string normalisedDirectory(std::string_view reported) {
    constexpr std::string_view kFileScheme = "file://";
    if (reported.starts_with(kFileScheme)) reported.remove_prefix(kFileScheme.size());
    // The size test keeps the root folder "/" from becoming empty text.
    if (reported.size() > 1 && reported.ends_with('/')) reported.remove_suffix(1);
    // Text that does not decode is kept as reported, so a folder with a stray "%" in its name is
    // still followed.
    return percentDecoded(reported).value_or(std::string(reported));
}

}  // namespace

std::optional<std::string> localDirectoryReport(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (!uri.starts_with(kScheme)) return std::nullopt;
    std::string_view rest = uri.substr(kScheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    // A shell on another machine reports that machine's name, and its path would mean nothing
    // here.
    if (!host.empty() && host != "localhost" && host != g_get_host_name()) return std::nullopt;
    return std::string(kScheme) + std::string(rest.substr(slash));
}

void CoreBridge::updatePanelCwd(const std::string& workspaceId, const std::string& panelId, const std::string& cwd) {
    requireMainThread(__func__);
    workspaces_.setPanelDirectory(workspaceId, panelId, normalisedDirectory(cwd));
}

void CoreBridge::setPanelCwd(const std::string& panelId, const std::string& location) {
    requireMainThread(__func__);
    workspaces_.setPanelLocation(panelId, location);
}

}  // namespace kessa::app::controller
