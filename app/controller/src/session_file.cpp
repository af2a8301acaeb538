// Saving the session file: every workspace with its pane tree, directories, terminal text and
// sandbox policy, the configuration map, the active workspace and the closed-workspace history.
#include <sys/stat.h>

#include <fmt/format.h>

#include "kessa/app/controller/app_files.hpp"
#include "kessa/app/controller/controller_error.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/json.hpp"

namespace kessa::app::controller {

using base::json::OrderedJson;

namespace {

OrderedJson sandboxObject(const SandboxInfoDTO& policy) {
    // The limits are not written: a restored policy always gets the standard ones.
    return OrderedJson{{"enabled", policy.enabled},
                       {"rootDir", policy.rootDir},
                       {"enforcement", toText(policy.enforcement)},
                       {"allowNetwork", policy.allowNetwork},
                       {"readOnlyPaths", policy.readOnlyPaths},
                       {"readWritePaths", policy.readWritePaths},
                       {"deniedPaths", policy.deniedPaths}};
}

OrderedJson closedObject(const ClosedWorkspaceDTO& closed) {
    OrderedJson object{{"id", closed.id}, {"title", closed.title}, {"cwd", closed.cwd}, {"closedAt", closed.closedAt}};
    if (closed.tag) object["tag"] = *closed.tag;
    return object;
}

std::int64_t mtimeNanoseconds(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

}  // namespace

std::filesystem::path CoreBridge::sessionFileURL() const { return appFile("session.json"); }

void CoreBridge::saveSession() {
    requireMainThread(__func__);
    OrderedJson workspaces = OrderedJson::array();
    for (const WorkspaceInfoDTO& workspace : workspaces_) {
        OrderedJson object{{"id", workspace.id}, {"title", workspace.title}, {"cwd", workspace.cwd}};
        if (workspace.tag) object["tag"] = *workspace.tag;
        if (auto cost = workspaceCosts_.find(workspace.id); cost != workspaceCosts_.end() && cost->second > 0)
            object["alltimeCost"] = cost->second;
        if (auto tree = splitTrees_.find(workspace.id); tree != splitTrees_.end()) {
            object["splitTree"] = OrderedJson(tree->second.toDict());
            OrderedJson cwds = OrderedJson::object();
            OrderedJson texts = OrderedJson::object();
            for (const PanelInfoDTO& panel : tree->second.allPanels()) {
                auto cwd = panelCwds_.find(panel.id);
                cwds[panel.id] = cwd != panelCwds_.end() ? cwd->second : panel.location;
                // Only live terminals have text; a browser is never asked.
                if (scrollbackProvider_ && panel.panelType == PanelTypeDTO::terminal) {
                    if (auto text = scrollbackProvider_(panel.id); text && !text->empty())
                        texts[panel.id] = std::move(*text);
                }
            }
            object["panelCwds"] = std::move(cwds);
            if (!texts.empty()) object["panelScrollback"] = std::move(texts);
        }
        if (auto policy = sandboxPolicies_.find(workspace.id); policy != sandboxPolicies_.end())
            object["sandbox"] = sandboxObject(policy->second);
        workspaces.push_back(std::move(object));
    }
    OrderedJson closed = OrderedJson::array();
    for (const ClosedWorkspaceDTO& entry : closedWorkspaces_) closed.push_back(closedObject(entry));

    OrderedJson root{{"activeWorkspaceId", activeWorkspaceId_.value_or("")},
                     {"workspaces", std::move(workspaces)},
                     {"config", configStore_},
                     {"closedWorkspaces", std::move(closed)}};
    // Invalid UTF-8 (a terminal's raw bytes) becomes U+FFFD, so one bad text cannot stop every save.
    std::string bytes = base::json::pretty(root);

    const std::filesystem::path path = sessionFileURL();
    struct stat st {};
    // The timer saves every few seconds; an unchanged state whose file is still the one we wrote
    // costs no disk write.
    if (lastSessionSave_ && lastSessionSave_->bytes == bytes && ::stat(path.c_str(), &st) == 0 &&
        static_cast<std::uint64_t>(st.st_dev) == lastSessionSave_->device &&
        static_cast<std::uint64_t>(st.st_ino) == lastSessionSave_->inode &&
        static_cast<std::uint64_t>(st.st_size) == lastSessionSave_->size &&
        mtimeNanoseconds(st) == lastSessionSave_->mtimeNanoseconds)
        return;

    lastSessionSave_.reset();
    // A temporary sibling, flushed, then renamed over the file: a crash leaves the old file or the
    // new one, never neither.
    if (auto written = base::write_file_atomic(path, bytes, 0600); !written)
        throw ControllerError(fmt::format("{}: {}", path.string(), written.error().message()));
    if (::stat(path.c_str(), &st) == 0) {
        lastSessionSave_ = SavedSession{.bytes = std::move(bytes),
                                        .device = static_cast<std::uint64_t>(st.st_dev),
                                        .inode = static_cast<std::uint64_t>(st.st_ino),
                                        .size = static_cast<std::uint64_t>(st.st_size),
                                        .mtimeNanoseconds = mtimeNanoseconds(st)};
    }
}

}  // namespace kessa::app::controller
