// Saving the session file: every workspace with its pane tree, directories, terminal text and
// sandbox policy, the configuration map, the active workspace and the closed-workspace history.
#include "kessa/app/controller/app_files.hpp"
#include "kessa/app/controller/controller_error.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/base/json.hpp"
#include "session_writer.hpp"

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

}  // namespace

std::filesystem::path CoreBridge::sessionFileURL() const { return appFile("session.json"); }

OrderedJson CoreBridge::sessionSnapshot() {
    requireMainThread(__func__);
    OrderedJson workspaces = OrderedJson::array();
    for (const WorkspaceInfoDTO& workspace : workspaces_) {
        OrderedJson object{{"id", workspace.id}, {"title", workspace.title}, {"cwd", workspace.cwd}};
        if (workspace.tag) object["tag"] = *workspace.tag;
        if (auto cost = costs_.byWorkspace().find(workspace.id); cost != costs_.byWorkspace().end() && cost->second > 0)
            object["alltimeCost"] = cost->second;
        if (auto tree = splitTrees_.find(workspace.id); tree != splitTrees_.end()) {
            object["splitTree"] = OrderedJson(tree->second.toDict());
            OrderedJson cwds = OrderedJson::object();
            OrderedJson texts = OrderedJson::object();
            for (const PanelInfoDTO& panel : tree->second.allPanels()) {
                auto cwd = panelCwds_.find(panel.id);
                cwds[panel.id] = cwd != panelCwds_.end() ? cwd->second : panel.location;
                // Only terminals have text; a browser is never asked.
                if (panel.panelType != PanelTypeDTO::terminal) continue;
                if (scrollbackProvider_) {
                    if (auto text = scrollbackProvider_(workspace.id, panel.id); text && !text->empty())
                        texts[panel.id] = std::move(*text);
                } else if (auto saved = panelScrollback_.find(panel.id);
                           saved != panelScrollback_.end() && !saved->second.empty()) {
                    // No terminal views at all (the headless program): the text restored for
                    // the panel is still its text, not something to lose at the next save.
                    texts[panel.id] = saved->second;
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

    return OrderedJson{{"activeWorkspaceId", activeWorkspaceId_.value_or("")},
                       {"workspaces", std::move(workspaces)},
                       {"config", configStore_},
                       {"closedWorkspaces", std::move(closed)}};
}

SessionWriter& CoreBridge::sessionWriter() {
    if (!sessionWriter_) sessionWriter_ = std::make_shared<SessionWriter>();
    return *sessionWriter_;
}

void CoreBridge::saveSession() {
    requireMainThread(__func__);
    OrderedJson snapshot = sessionSnapshot();
    if (auto error = sessionWriter().writeNow(sessionFileURL(), std::move(snapshot))) throw ControllerError(*error);
}

void CoreBridge::saveSessionAsync(std::function<void(const std::optional<std::string>& error)> completion) {
    requireMainThread(__func__);
    OrderedJson snapshot = sessionSnapshot();
    sessionWriter().writeAsync(sessionFileURL(), std::move(snapshot), std::move(completion));
}

}  // namespace kessa::app::controller
