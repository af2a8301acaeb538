// Saving the session file: every workspace with its pane tree, directories, terminal text and
// sandbox policy, the configuration map, the active workspace and the closed-workspace history.
#include <chrono>
#include <cstdint>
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
    // Shared with the save that took them, which hands them over without copying any.
    std::vector<std::shared_ptr<const Workspace>> workspaces;
    std::map<std::string, std::string> config;
    std::vector<ClosedWorkspaceDTO> closed;
};

OrderedJson sessionJson(const SessionState& state) {
    OrderedJson workspaces = OrderedJson::array();
    for (const auto& taken : state.workspaces) {
        const SessionState::Workspace& workspace = *taken;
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
        state->workspaces.push_back(std::make_shared<const SessionState::Workspace>(
            savedWorkspace(workspace, workspaces_, costs_, sandboxPolicies_, [&](const std::string& panelId) {
                return texts ? texts(workspace.id, panelId) : std::nullopt;
            })));
    return finished(std::move(state), workspaces_, configuration_);
}

SessionWriter& CoreBridge::sessionWriter() {
    if (!sessionWriter_) sessionWriter_ = std::make_shared<SessionWriter>();
    return *sessionWriter_;
}

// The timer's save while it takes the state, workspace by workspace, a few milliseconds a turn:
// a terminal's recent lines take milliseconds to read (twenty full ones held the loop for over a
// hundred). What a save took of a workspace is kept for the saves after it, until a change says
// it is no longer so: a save then takes again only what changed, and the terminals whose text it
// reads. A change during a save never sends the walk back to nothing taken, or a steady stream of
// changes would put the save off for as long as it lasted: a workspace whose panes or policy
// changed is taken again, and after a change that names none (a rename, a folder, the costs) the
// walk goes over the list once more, comparing what it took with what is there. The walk lays
// what it took out in the list's order as it goes, so that the turn that hands the save over
// copies nothing: thousands of workspaces, compared or put in order at once, held the loop for
// longer than a frame.
struct CoreBridge::SessionGather {
    ~SessionGather() {
        turns.disconnect();
        confinementDue.disconnect();
        for (auto& change : changes) change.disconnect();
    }

    // The walk begins again at the list's first workspace.
    void restart() {
        next = 0;
        ordered.clear();
        ++pass;
    }

    // What this save took of a workspace whose terminals showed text goes, but for those texts,
    // which go back among those read: taking it again reads none of them again.
    void forget(const std::string& workspaceId) {
        taken.erase(workspaceId);
        auto found = shown.find(workspaceId);
        if (found == shown.end()) return;
        for (auto& [panelId, text] : found->second.workspace->texts) texts.insert_or_assign(panelId, std::move(text));
        shown.erase(found);
    }

    struct Taken {
        std::shared_ptr<SessionState::Workspace> workspace;
        std::uint64_t pass = 0;  // the walk that last laid it out
    };
    // Workspace id -> as taken, kept between saves: those with no terminal text shown, never
    // changed once a save holds them.
    std::unordered_map<std::string, Taken> taken;
    // Workspace id -> as this save took it, for those whose terminals showed text.
    std::unordered_map<std::string, Taken> shown;
    std::map<std::string, std::optional<std::string>> texts;  // panel id -> what the provider gave, not yet taken
    std::vector<std::shared_ptr<const SessionState::Workspace>> ordered;  // the list's first `next` workspaces
    std::uint64_t pass = 1;  // the walks begun
    std::size_t next = 0;    // the list's workspaces before it are taken as they are now
    bool recheck = false;    // a change naming no workspace: the walk compares what it took
    bool saving = false;     // a save is being taken
    std::vector<std::function<void(const std::optional<std::string>&)>> completions;
    sigc::connection turns;
    std::vector<sigc::connection> changes;
    std::optional<std::chrono::steady_clock::time_point> confinementSaved;  // the last such save begun
    sigc::connection confinementDue;  // the next one, held back
};

// The policies are in the session file: a switch or a policy lost with a crash or a display gone
// before the next timer's save would bring the workspace back at the next start confined
// otherwise than the user said, unsaid. The first change is saved at once; a client switching
// without a pause is saved every two seconds, not at every switch: each save of thousands of
// workspaces is a whole processor's work for a while.
void CoreBridge::saveConfinementNow() {
    requireMainThread(__func__);
    constexpr auto kGap = std::chrono::seconds(2);
    SessionGather* gather = sessionGather_.get();
    if (gather && gather->confinementDue.connected()) return;
    const auto now = std::chrono::steady_clock::now();
    const auto due = gather && gather->confinementSaved ? *gather->confinementSaved + kGap : now;
    const auto save = [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        self->saveSessionAsync(nullptr);
        self->sessionGather_->confinementSaved = std::chrono::steady_clock::now();
    };
    if (due <= now) {
        save();
        return;
    }
    gather->confinementDue = Glib::signal_timeout().connect(
        [save] {
            save();
            return false;
        },
        static_cast<unsigned>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count()));
}

void CoreBridge::saveSession() {
    requireMainThread(__func__);
    std::vector<std::function<void(const std::optional<std::string>&)>> waiting;
    if (sessionGather_ && sessionGather_->saving) {
        SessionGather& gather = *sessionGather_;
        waiting = std::move(gather.completions);
        gather.completions.clear();
        gather.turns.disconnect();
        gather.saving = false;
        gather.texts.clear();
        gather.shown.clear();
        gather.restart();
    }
    const auto error = sessionWriter().writeNow(sessionFileURL(), sessionSnapshot(scrollbackProvider_));
    for (const auto& completion : waiting)
        if (completion) completion(error);
    if (error) throw ControllerError(*error);
}

void CoreBridge::saveSessionAsync(std::function<void(const std::optional<std::string>& error)> completion) {
    requireMainThread(__func__);
    if (!sessionGather_) {
        sessionGather_ = std::make_shared<SessionGather>();
        auto* raw = sessionGather_.get();  // the connections go with it
        const auto changedOne = [raw](const std::string& workspaceId) {
            raw->forget(workspaceId);
            raw->restart();
        };
        const auto changedAny = [raw] {
            raw->recheck = true;
            raw->restart();
        };
        raw->changes = {workspaces_.signalListChanged().connect(changedAny),
                        workspaces_.signalPaneLayoutChanged().connect(changedOne),
                        sandboxPolicies_.signalChanged().connect(changedOne), costs_.signalChanged().connect(changedAny),
                        workspaces_.signalSidebarMetadataChanged().connect(changedAny)};
    }
    SessionGather& gather = *sessionGather_;
    if (!gather.saving) {
        gather.saving = true;
        gather.restart();
        nextGatherTurn();
    }
    gather.completions.push_back(std::move(completion));
}

// A turn every millisecond at the priority of input: an idle turn would wait for as long as
// clients keep the loop busy, and the gap lets frames and the clients' requests in between. Each
// gap is made anew once a turn has ended: a repeating timeout counts its next time from when the
// turn began, so after a turn longer than a millisecond it is due at once, and the turns ran back
// to back, holding the requests' lower priority out for the whole walk (tens of milliseconds for
// thousands of workspaces).
void CoreBridge::nextGatherTurn() {
    sessionGather_->turns = Glib::signal_timeout().connect(
        [weak = weak_from_this()] {
            if (auto self = weak.lock(); self && self->gatherSessionTexts()) self->nextGatherTurn();
            return false;
        },
        1);
}

bool CoreBridge::gatherSessionTexts() {
    constexpr auto kSlice = std::chrono::milliseconds(4);
    const auto deadline = std::chrono::steady_clock::now() + kSlice;
    SessionGather& gather = *sessionGather_;
    const auto takeText = [&gather](const std::string& panelId) -> std::optional<std::string> {
        auto read = gather.texts.find(panelId);
        return read == gather.texts.end() ? std::nullopt : std::move(gather.texts.extract(read).mapped());
    };
    const auto& list = workspaces_.list();
    const auto stillSo = [&](const SessionGather::Taken& entry, const WorkspaceInfoDTO& workspace) {
        return entry.pass != gather.pass &&
               (!gather.recheck || stillCurrent(*entry.workspace, workspace, workspaces_, costs_));
    };
    const auto layOut = [&gather](SessionGather::Taken& entry) {
        entry.pass = gather.pass;
        gather.ordered.push_back(entry.workspace);
    };
    for (; gather.next < list.size(); ++gather.next) {
        const WorkspaceInfoDTO& workspace = list[gather.next];
        // A file may repeat an id: the first of them holds the entry, a later one is taken apart.
        bool repeated = false;
        if (auto found = gather.shown.find(workspace.id); found != gather.shown.end()) {
            repeated = found->second.pass == gather.pass;
            if (stillSo(found->second, workspace)) {
                layOut(found->second);
                if (std::chrono::steady_clock::now() < deadline) continue;
                ++gather.next;
                return true;
            }
            if (!repeated) gather.forget(workspace.id);
        }
        // Its terminals' texts first, each a turn's worth at most past the slice. One that shows
        // text makes what an earlier save took out of date.
        bool late = false, shownText = false;
        if (const SplitNode* tree = workspaces_.tree(workspace.id); tree && scrollbackProvider_) {
            tree->eachPanel([&](const PanelInfoDTO& panel) {
                if (late || panel.panelType != PanelTypeDTO::terminal || gather.texts.contains(panel.id)) return;
                gather.texts.emplace(panel.id, scrollbackProvider_(workspace.id, panel.id));
                late = std::chrono::steady_clock::now() >= deadline;
            });
            if (late) return true;
            tree->eachPanel([&](const PanelInfoDTO& panel) {
                auto read = gather.texts.find(panel.id);
                shownText = shownText || (read != gather.texts.end() && read->second);
            });
        }
        auto found = gather.taken.find(workspace.id);
        repeated = repeated || (found != gather.taken.end() && found->second.pass == gather.pass);
        if (found != gather.taken.end() && !shownText && stillSo(found->second, workspace)) {
            if (const SplitNode* tree = workspaces_.tree(workspace.id))
                tree->eachPanel([&](const PanelInfoDTO& panel) { gather.texts.erase(panel.id); });
            layOut(found->second);
        } else {
            SessionGather::Taken entry{std::make_shared<SessionState::Workspace>(
                                           savedWorkspace(workspace, workspaces_, costs_, sandboxPolicies_, takeText)),
                                       gather.pass};
            if (!repeated) {
                gather.taken.erase(workspace.id);
                (shownText ? gather.shown : gather.taken).insert_or_assign(workspace.id, entry);
            }
            gather.ordered.push_back(std::move(entry.workspace));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ++gather.next;
            return true;
        }
    }
    auto state = std::make_shared<SessionState>();
    state->workspaces = std::move(gather.ordered);
    gather.ordered.clear();
    // Every workspace was laid out as it is: what was kept of those gone goes.
    std::erase_if(gather.taken, [pass = gather.pass](const auto& entry) { return entry.second.pass != pass; });
    gather.shown.clear();  // the save holds them now
    gather.recheck = false;
    gather.saving = false;
    gather.texts.clear();
    gather.restart();
    gather.turns.disconnect();  // this source, which returns false anyway
    auto snapshot = finished(std::move(state), workspaces_, configuration_);
    auto completions = std::move(gather.completions);
    gather.completions.clear();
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
