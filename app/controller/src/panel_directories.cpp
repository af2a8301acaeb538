// Following each terminal's working directory, and the directories a workspace's panels show.
#include <algorithm>

#include <glib.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/directory_report.hpp"
#include "kessa/base/utf8.hpp"
#include "model_support.hpp"

namespace kessa::app::controller {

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
    if (reported.size() > 1 && reported.ends_with('/')) reported.remove_suffix(1);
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
    if (!host.empty() && host != "localhost" && host != g_get_host_name()) return std::nullopt;
    return std::string(kScheme) + std::string(rest.substr(slash));
}

void CoreBridge::updatePanelCwd(const std::string& workspaceId, const std::string& panelId, const std::string& cwd) {
    requireMainThread(__func__);
    std::string directory = normalisedDirectory(cwd);
    if (auto known = panelCwds_.find(panelId); known != panelCwds_.end() && known->second == directory) return;
    panelCwds_[panelId] = directory;
    if (focusedPanelId_ == panelId) {
        auto workspace = std::find_if(workspaces_.begin(), workspaces_.end(), hasId(workspaceId));
        if (workspace != workspaces_.end()) workspace->cwd = std::move(directory);
    }
    signals_.sidebarMetadataChanged.emit();
    tellDelegate(&CoreBridgeDelegate::sidebarNeedsUpdate);
}

const std::string& CoreBridge::panelDirectory(const PanelInfoDTO& panel) const {
    auto cwd = panelCwds_.find(panel.id);
    return cwd != panelCwds_.end() ? cwd->second : panel.location;
}

std::vector<PanelLocationInfo> CoreBridge::panelLocations(const std::string& workspaceId) const {
    requireMainThread(__func__);
    std::vector<PanelLocationInfo> locations;
    auto tree = splitTrees_.find(workspaceId);
    if (tree == splitTrees_.end()) return locations;
    for (const auto& panel : tree->second.allPanels()) {
        PanelLocationInfo location;
        location.cwd = panelDirectory(panel);
        if (auto git = gitInfoCache_.find(location.cwd); git != gitInfoCache_.end()) {
            location.gitBranch = git->second.branch;
            location.gitDirty = git->second.dirty;
        }
        locations.push_back(std::move(location));
    }
    return locations;
}

}  // namespace kessa::app::controller
