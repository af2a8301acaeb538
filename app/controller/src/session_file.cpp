// Saving the session file: every workspace with its pane tree, directories, terminal text and
// sandbox policy, the configuration map, the active workspace and the closed-workspace history.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// What a save writes, taken on the main loop and made into the file's JSON on the writer's worker.
struct SessionState {
    struct Workspace {
        WorkspaceInfoDTO info;
        std::optional<double> cost;  // only a positive one is written
        std::optional<SplitNode> tree;
        std::vector<std::pair<std::string, std::string>> texts;  // terminal panel id, its text; in tree order
        std::optional<SandboxInfoDTO> sandbox;
    };
    std::string activeWorkspaceId;
    std::vector<Workspace> workspaces;
    std::map<std::string, std::string> panelCwds;
    std::map<std::string, std::string> config;
    std::vector<ClosedWorkspaceDTO> closed;
};

// The tree's panels in allPanels() order, without copying them.
template <typename Visit>
void eachPanel(const SplitNode& node, Visit&& visit) {
    if (node.isLeaf()) return visit(node.panel());
    eachPanel(node.first(), visit);
    eachPanel(node.second(), visit);
}

OrderedJson sessionJson(const SessionState& state) {
    OrderedJson workspaces = OrderedJson::array();
    for (const SessionState::Workspace& workspace : state.workspaces) {
        const WorkspaceInfoDTO& info = workspace.info;
        OrderedJson object{{"id", info.id}, {"title", info.title}, {"cwd", info.cwd}};
        if (info.tag) object["tag"] = *info.tag;
        if (workspace.cost) object["alltimeCost"] = *workspace.cost;
        if (workspace.tree) {
            object["splitTree"] = OrderedJson(workspace.tree->toDict());
            OrderedJson cwds = OrderedJson::object();
            eachPanel(*workspace.tree, [&](const PanelInfoDTO& panel) {
                auto cwd = state.panelCwds.find(panel.id);
                cwds[panel.id] = cwd != state.panelCwds.end() ? cwd->second : panel.location;
            });
            object["panelCwds"] = std::move(cwds);
            OrderedJson texts = OrderedJson::object();
            for (const auto& [panelId, text] : workspace.texts) texts[panelId] = text;
            if (!texts.empty()) object["panelScrollback"] = std::move(texts);
        }
        if (workspace.sandbox) object["sandbox"] = sandboxObject(*workspace.sandbox);
        workspaces.push_back(std::move(object));
    }
    OrderedJson closed = OrderedJson::array();
    for (const ClosedWorkspaceDTO& entry : state.closed) closed.push_back(closedObject(entry));

    return OrderedJson{{"activeWorkspaceId", state.activeWorkspaceId},
                       {"workspaces", std::move(workspaces)},
                       {"config", state.config},
                       {"closedWorkspaces", std::move(closed)}};
}

}  // namespace

std::filesystem::path CoreBridge::sessionFileURL() const { return appFile("session.json"); }

std::function<OrderedJson()> CoreBridge::sessionSnapshot() {
    requireMainThread(__func__);
    // Copies of what the file holds: taking them is all a save does on the main loop, and it
    // stays short with thousands of workspaces. The pane trees share their immutable nodes with
    // the live ones.
    auto state = std::make_shared<SessionState>();
    state->activeWorkspaceId = workspaces_.activeId().value_or("");
    state->workspaces.reserve(workspaces_.list().size());
    for (const WorkspaceInfoDTO& workspace : workspaces_.list()) {
        SessionState::Workspace& saved = state->workspaces.emplace_back();
        saved.info = workspace;
        saved.cost = costs_.keepWorkspaceCost(workspace);
        if (const SandboxInfoDTO* policy = sandboxPolicies_.find(workspace.id)) saved.sandbox = *policy;
        const SplitNode* tree = workspaces_.tree(workspace.id);
        if (!tree) continue;
        saved.tree = *tree;
        eachPanel(*tree, [&](const PanelInfoDTO& panel) {
            // Only terminals have text; a browser is never asked.
            if (panel.panelType != PanelTypeDTO::terminal) return;
            std::optional<std::string> text;
            if (scrollbackProvider_) text = scrollbackProvider_(workspace.id, panel.id);
            // No terminal for it (the headless program, or a workspace not shown yet in this run):
            // the text restored for the panel is still its text, not something to lose at the
            // next save.
            if (!text)
                if (auto restored = workspaces_.savedScrollback().find(panel.id);
                    restored != workspaces_.savedScrollback().end())
                    text = restored->second;
            if (text && !text->empty()) saved.texts.emplace_back(panel.id, std::move(*text));
        });
    }
    state->panelCwds = workspaces_.panelCwds();
    state->config = configuration_.values();
    state->closed = workspaces_.closed();
    return [state] { return sessionJson(*state); };
}

SessionWriter& CoreBridge::sessionWriter() {
    if (!sessionWriter_) sessionWriter_ = std::make_shared<SessionWriter>();
    return *sessionWriter_;
}

void CoreBridge::saveSession() {
    requireMainThread(__func__);
    if (auto error = sessionWriter().writeNow(sessionFileURL(), sessionSnapshot())) throw ControllerError(*error);
}

void CoreBridge::saveSessionAsync(std::function<void(const std::optional<std::string>& error)> completion) {
    requireMainThread(__func__);
    sessionWriter().writeAsync(sessionFileURL(), sessionSnapshot(), std::move(completion));
}

void CoreBridge::setScrollbackProvider(ScrollbackProvider provider) {
    requireMainThread(__func__);
    scrollbackProvider_ = std::move(provider);
}

std::optional<std::string> CoreBridge::takeSavedScrollback(const std::string& panelId) {
    requireMainThread(__func__);
    return workspaces_.takeSavedScrollback(panelId);
}

}  // namespace kessa::app::controller
