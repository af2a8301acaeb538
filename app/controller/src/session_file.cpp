// Saving the session file: every workspace with its pane tree, directories, terminal text and
// sandbox policy, the configuration map, the active workspace and the closed-workspace history.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <glibmm/main.h>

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
    OrderedJson object{{"enabled", policy.enabled},
                       {"rootDir", policy.rootDir},
                       {"enforcement", toText(policy.enforcement)},
                       {"allowNetwork", policy.allowNetwork},
                       {"readOnlyPaths", policy.readOnlyPaths},
                       {"readWritePaths", policy.readWritePaths},
                       {"deniedPaths", policy.deniedPaths}};
    if (!policy.rootIdentity.empty()) object["rootIdentity"] = policy.rootIdentity;
    return object;
}

OrderedJson closedObject(const ClosedWorkspaceDTO& closed) {
    OrderedJson object{{"id", closed.id}, {"title", closed.title}, {"cwd", closed.cwd}, {"closedAt", closed.closedAt}};
    if (closed.tag) object["tag"] = *closed.tag;
    if (closed.sandbox) object["sandbox"] = sandboxObject(*closed.sandbox);
    return object;
}

// What a save writes, taken on the main loop and made into the file's JSON on the writer's worker.
struct SessionState {
    struct Workspace {
        WorkspaceInfoDTO info;
        std::optional<double> cost;  // only a positive one is written
        std::optional<SplitNode> tree;
        std::vector<std::string> folders;  // each panel's folder (a browser's address), in tree order
        std::vector<std::pair<std::string, std::string>> texts;  // terminal panel id, its text; in tree order
        std::optional<SandboxInfoDTO> sandbox;
    };
    std::string activeWorkspaceId;
    std::vector<Workspace> workspaces;
    std::map<std::string, std::string> config;
    std::vector<ClosedWorkspaceDTO> closed;
};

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
            std::size_t next = 0;
            workspace.tree->eachPanel([&](const PanelInfoDTO& panel) { cwds[panel.id] = workspace.folders[next++]; });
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

// A terminal panel's text for the save: what the terminal shows, else none.
using TextOf = std::function<std::optional<std::string>(const std::string& panelId)>;

// What the file holds of one workspace. The pane tree shares its immutable nodes with the live one.
// Keeps the workspace's cost above 0 in its record for the saves after it.
SessionState::Workspace savedWorkspace(const WorkspaceInfoDTO& workspace, WorkspaceStore& store,
                                       const ProjectCosts& costs, const SandboxPolicies& policies, const TextOf& textOf) {
    SessionState::Workspace saved;
    saved.info = workspace;
    saved.cost = store.keepCost(workspace.id, costs.workspaceCost(workspace));
    if (const SandboxInfoDTO* policy = policies.find(workspace.id)) saved.sandbox = *policy;
    const WorkspaceRecord* record = store.record(workspace.id);
    if (!record) return saved;
    saved.tree = record->tree;
    record->tree.eachPanel([&](const PanelInfoDTO& panel) {
        saved.folders.push_back(WorkspaceStore::panelDirectory(*record, panel));
        // Only terminals have text; a browser is never asked.
        if (panel.panelType != PanelTypeDTO::terminal) return;
        std::optional<std::string> text = textOf(panel.id);
        // No terminal for it (the headless program, or a workspace not shown yet in this run):
        // the text restored for the panel is still its text, not something to lose at the next save.
        if (!text)
            if (auto restored = record->panels.find(panel.id); restored != record->panels.end())
                text = restored->second.savedText;
        if (text && !text->empty()) saved.texts.emplace_back(panel.id, std::move(*text));
    });
    return saved;
}

// The file's content from what was taken, on the writer's worker; with the parts the save takes
// last, as they are at that moment.
std::function<OrderedJson()> finished(std::shared_ptr<SessionState> state, const WorkspaceStore& store,
                                      const Configuration& configuration) {
    state->activeWorkspaceId = store.activeId().value_or("");
    state->config = configuration.values();
    state->closed = store.closed();
    return [state = std::move(state)] { return sessionJson(*state); };
}

// Whether what was taken of a workspace is still what it is in what a change naming no workspace
// can alter: its record, its cost and its panels' folders (its panes and its policy tell their
// own changes).
bool stillCurrent(const SessionState::Workspace& taken, const WorkspaceInfoDTO& workspace, WorkspaceStore& store,
                  const ProjectCosts& costs) {
    if (!(taken.info == workspace) || taken.cost != store.keepCost(workspace.id, costs.workspaceCost(workspace)))
        return false;
    const WorkspaceRecord* record = store.record(workspace.id);
    if (!record) return !taken.tree;
    std::size_t next = 0;
    bool same = true;
    record->tree.eachPanel([&](const PanelInfoDTO& panel) {
        same = same && next < taken.folders.size() && taken.folders[next++] == WorkspaceStore::panelDirectory(*record, panel);
    });
    return same && next == taken.folders.size();
}

}  // namespace

std::filesystem::path CoreBridge::sessionFileURL() const { return appFile("session.json"); }

std::function<OrderedJson()> CoreBridge::sessionSnapshot(const ScrollbackProvider& texts) {
    requireMainThread(__func__);
    auto state = std::make_shared<SessionState>();
    state->workspaces.reserve(workspaces_.list().size());
    for (const WorkspaceInfoDTO& workspace : workspaces_.list())
        state->workspaces.push_back(
            savedWorkspace(workspace, workspaces_, costs_, sandboxPolicies_, [&](const std::string& panelId) {
                return texts ? texts(workspace.id, panelId) : std::nullopt;
            }));
    return finished(std::move(state), workspaces_, configuration_);
}

SessionWriter& CoreBridge::sessionWriter() {
    if (!sessionWriter_) sessionWriter_ = std::make_shared<SessionWriter>();
    return *sessionWriter_;
}

// The timer's save while it takes the state, workspace by workspace, a few milliseconds a turn:
// a terminal's recent lines take milliseconds to read (twenty full ones held the loop for over a
// hundred). A change never sends the walk back to nothing taken, or a steady stream of changes
// would put the save off for as long as it lasted: a workspace whose panes or policy changed is
// taken again, and after a change that names none (a rename, a folder, the costs) the walk goes
// over the list once more, comparing what it took with what is there. The save is handed over in
// the turn that finds every workspace taken as it is; texts read and not yet taken are kept.
struct CoreBridge::SessionGather {
    ~SessionGather() {
        turns.disconnect();
        for (auto& change : changes) change.disconnect();
    }

    // Its texts back among those read, so that taking it again reads none of them again.
    void forget(const std::string& workspaceId) {
        auto found = taken.find(workspaceId);
        if (found == taken.end()) return;
        for (auto& [panelId, text] : found->second.texts) texts.insert_or_assign(panelId, std::move(text));
        taken.erase(found);
    }

    std::map<std::string, std::optional<std::string>> texts;        // panel id -> what the provider gave
    std::unordered_map<std::string, SessionState::Workspace> taken;  // workspace id -> as taken
    std::size_t next = 0;  // the list's workspaces before it are taken as they are now
    bool recheck = false;  // a change naming no workspace: the walk compares what it took
    std::vector<std::function<void(const std::optional<std::string>&)>> completions;
    sigc::connection turns;
    std::vector<sigc::connection> changes;
};

void CoreBridge::saveSession() {
    requireMainThread(__func__);
    auto waiting = std::exchange(sessionGather_, nullptr);
    const auto error = sessionWriter().writeNow(sessionFileURL(), sessionSnapshot(scrollbackProvider_));
    if (waiting)
        for (const auto& completion : waiting->completions)
            if (completion) completion(error);
    if (error) throw ControllerError(*error);
}

void CoreBridge::saveSessionAsync(std::function<void(const std::optional<std::string>& error)> completion) {
    requireMainThread(__func__);
    if (!sessionGather_) {
        auto gather = std::make_shared<SessionGather>();
        auto* raw = gather.get();  // the connections go with it
        const auto changedOne = [raw](const std::string& workspaceId) {
            raw->forget(workspaceId);
            raw->next = 0;
        };
        const auto changedAny = [raw] {
            raw->recheck = true;
            raw->next = 0;
        };
        gather->changes = {workspaces_.signalListChanged().connect(changedAny),
                           workspaces_.signalPaneLayoutChanged().connect(changedOne),
                           sandboxPolicies_.signalChanged().connect(changedOne), costs_.signalChanged().connect(changedAny),
                           workspaces_.signalSidebarMetadataChanged().connect(changedAny)};
        // A turn every millisecond at the priority of requests and input: an idle turn would wait
        // for as long as clients keep the loop busy, and the gap lets frames in between.
        gather->turns = Glib::signal_timeout().connect(
            [weak = weak_from_this()] {
                auto self = weak.lock();
                return self && self->gatherSessionTexts();
            },
            1);
        sessionGather_ = std::move(gather);
    }
    sessionGather_->completions.push_back(std::move(completion));
}

bool CoreBridge::gatherSessionTexts() {
    constexpr auto kSlice = std::chrono::milliseconds(4);
    const auto deadline = std::chrono::steady_clock::now() + kSlice;
    SessionGather& gather = *sessionGather_;
    // Taken out: should the workspace change before the save is handed over, it is taken again
    // and its texts put back.
    const auto takeText = [&gather](const std::string& panelId) -> std::optional<std::string> {
        auto read = gather.texts.find(panelId);
        return read == gather.texts.end() ? std::nullopt : std::move(gather.texts.extract(read).mapped());
    };
    const auto& list = workspaces_.list();
    for (; gather.next < list.size(); ++gather.next) {
        const WorkspaceInfoDTO& workspace = list[gather.next];
        if (auto found = gather.taken.find(workspace.id); found != gather.taken.end()) {
            if (!gather.recheck || stillCurrent(found->second, workspace, workspaces_, costs_)) continue;
            gather.forget(workspace.id);
        }
        // Its terminals' texts first, each a turn's worth at most past the slice.
        bool late = false;
        if (const SplitNode* tree = workspaces_.tree(workspace.id); tree && scrollbackProvider_)
            tree->eachPanel([&](const PanelInfoDTO& panel) {
                if (late || panel.panelType != PanelTypeDTO::terminal || gather.texts.contains(panel.id)) return;
                gather.texts.emplace(panel.id, scrollbackProvider_(workspace.id, panel.id));
                late = std::chrono::steady_clock::now() >= deadline;
            });
        if (late) return true;
        gather.taken.insert_or_assign(workspace.id,
                                      savedWorkspace(workspace, workspaces_, costs_, sandboxPolicies_, takeText));
        if (std::chrono::steady_clock::now() >= deadline) {
            ++gather.next;
            return true;
        }
    }
    auto state = std::make_shared<SessionState>();
    state->workspaces.reserve(list.size());
    for (const WorkspaceInfoDTO& workspace : list) {
        // A file may repeat an id: the second of them is taken here, as the first holds the entry.
        auto node = gather.taken.extract(workspace.id);
        state->workspaces.push_back(node ? std::move(node.mapped())
                                         : savedWorkspace(workspace, workspaces_, costs_, sandboxPolicies_, takeText));
    }
    auto snapshot = finished(std::move(state), workspaces_, configuration_);
    auto completions = std::move(gather.completions);
    sessionGather_.reset();  // also ends this source, which returns false anyway
    const std::filesystem::path file = sessionFileURL();
    sessionWriter().writeAsync(file, std::move(snapshot),
                               [weak = weak_from_this(), file, completions = std::move(completions)](
                                   const std::optional<std::string>& error) {
                                   if (auto self = weak.lock()) self->sessionWritten(file, error);
                                   for (const auto& completion : completions)
                                       if (completion) completion(error);
                               });
    return false;
}

void CoreBridge::sessionWritten(const std::filesystem::path& file, const std::optional<std::string>& error) {
    if (!error) {
        writeSucceeded(WriteJob::session);
        return;
    }
    // The writer's text names the file first.
    std::string_view reason = *error;
    if (const std::string named = file.string() + ": "; reason.starts_with(named)) reason.remove_prefix(named.size());
    writeFailed(WriteJob::session, file.string(), std::string(reason));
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
