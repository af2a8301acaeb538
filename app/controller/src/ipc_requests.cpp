// The control socket of the application: starting and stopping its server, and the methods it
// answers, each one row of the method table.
#include <array>
#include <limits>
#include <string_view>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/controller/ipc_server.hpp"
#include "kessa/base/utf8.hpp"
#include "kessa/base/version.hpp"
#include "kessa/ipc/redacted.hpp"
#include "kessa/protocol/method.hpp"
#include "model_support.hpp"

namespace kessa::app::controller {

namespace {

// Parameters as the methods read them: only an object counts, and a member counts only in the
// kind a method reads.
class Params {
public:
    explicit Params(const std::optional<AnyCodable>& params) : params_(params) {}

    std::optional<std::string> text(const std::string& key) const {
        const AnyCodable value = member(key);
        if (value.kind() != AnyCodable::Kind::string) return std::nullopt;
        return value.asString();
    }
    std::optional<std::int64_t> integer(const std::string& key) const {
        const AnyCodable value = member(key);
        if (value.kind() != AnyCodable::Kind::integer) return std::nullopt;
        return value.asInt();
    }

private:
    AnyCodable member(const std::string& key) const { return params_ ? params_->member(key) : AnyCodable(); }
    const std::optional<AnyCodable>& params_;
};

RpcOutcome ok(AnyCodable::Object result) { return RpcOutcome{AnyCodable(std::move(result)), std::nullopt}; }

RpcOutcome failed(std::int64_t code, std::string message) {
    return RpcOutcome{std::nullopt, JsonRpcError{.code = code, .message = std::move(message), .data = std::nullopt}};
}

// Runs a sandbox method on its workspace: "id", else the active workspace, else the empty id. An
// "id" that names no workspace is refused, as an unknown queue entry is: a typo or the id of a
// closed workspace must never hear that a sandbox is on, and nothing is kept or planned for it.
template <class Act>
RpcOutcome onSandboxTarget(CoreBridge& bridge, const Params& params, Act&& act) {
    if (auto id = params.text("id")) {
        if (!bridge.workspaces().find(*id)) return failed(kInvalidParams, "Workspace not found");
        return act(*id);
    }
    return act(bridge.workspaces().activeId().value_or(""));
}

RpcOutcome ping(CoreBridge&, const Params&, const IpcPeer&) { return ok({{"status", "ok"}}); }

RpcOutcome getVersion(CoreBridge&, const Params&, const IpcPeer&) {
    return ok({{"version", std::string(base::kVersion)}});
}

// A queue entry as both queue queries show it.
AnyCodable::Object entryObject(const QueueEntryInfoDTO& entry) {
    return {{"id", entry.id},
            {"status", std::string(toText(entry.status))},
            {"content_preview", contentPreview(entry.content)}};
}

// The entry a status or cancel names. The client sends "entry_id"; "id" is read first.
std::optional<std::string> entryId(const Params& params) {
    if (auto id = params.text("id")) return id;
    return params.text("entry_id");
}

// Whether `peer` may see and cancel the entry `id`: a confined peer only the task it runs in, as
// the queue holds the user's other prompts; every other entry is unknown to it.
bool inSight(const IpcPeer& peer, const std::string& id) { return !peer.confined || peer.queueEntry == id; }

RpcOutcome queueSubmit(CoreBridge& bridge, const Params& params, const IpcPeer&) {
    const auto content = params.text("content");
    if (!content || base::trim_spaces_and_tabs(*content).empty())
        return failed(kInvalidParams, "Missing or empty 'content' parameter");
    // A priority that no 32-bit entry can hold is treated like one of another kind: as 0,
    // rather than wrapped into some unrelated value.
    std::int32_t priority = 0;
    if (const auto given = params.integer("priority");
        given && *given >= std::numeric_limits<std::int32_t>::min() && *given <= std::numeric_limits<std::int32_t>::max())
        priority = static_cast<std::int32_t>(*given);
    const std::string id = bridge.queueSubmit(*content, params.text("workspace_id"), priority);
    // "entry_id" too: the client prints that member alone.
    return ok({{"id", id}, {"status", "queued"}, {"entry_id", id}});
}

RpcOutcome queueList(CoreBridge& bridge, const Params&, const IpcPeer& peer) {
    AnyCodable::Array entries;
    for (const auto& entry : bridge.queue().entries())
        if (inSight(peer, entry.id)) entries.emplace_back(entryObject(entry));
    return ok({{"entries", std::move(entries)}});
}

RpcOutcome queueStatus(CoreBridge& bridge, const Params& params, const IpcPeer& peer) {
    const auto id = entryId(params);
    if (!id) return failed(kInvalidParams, "Missing 'id' parameter");
    const QueueEntryInfoDTO* entry = inSight(peer, *id) ? bridge.queue().find(*id) : nullptr;
    if (!entry) return failed(kInvalidParams, "Entry not found");
    return ok(entryObject(*entry));
}

RpcOutcome queueCancel(CoreBridge& bridge, const Params& params, const IpcPeer& peer) {
    const auto id = entryId(params);
    if (!id) return failed(kInvalidParams, "Missing 'id' parameter");
    // An entry out of sight answers as an unknown one does.
    return ok({{"cancelled", inSight(peer, *id) && bridge.queueCancel(*id)}});
}

RpcOutcome workspaceList(CoreBridge& bridge, const Params&, const IpcPeer&) {
    AnyCodable::Array list;
    for (const auto& w : bridge.workspaces().list())
        list.emplace_back(AnyCodable::Object{{"id", w.id}, {"title", w.title}, {"cwd", w.cwd}});
    return ok({{"workspaces", std::move(list)}});
}

// What the launcher applies under an enabled policy, summed up from its own plan: "plan" (null
// until the launcher has printed it, with "plan_reason" or "plan_error" saying why). Asked of the
// launcher here when nothing asked it yet (a restored workspace); never waited for.
void addPlan(CoreBridge& bridge, const std::string& id, AnyCodable::Object& result) {
    if (!bridge.sandboxPolicies().plan(id)) bridge.refreshSandboxPlan(id);
    const SandboxPlanState* plan = bridge.sandboxPolicies().plan(id);
    if (!plan || !plan->summary) {
        result.emplace("plan", AnyCodable());
        if (plan && !plan->error.empty())
            result.emplace("plan_error", plan->error);
        else
            result.emplace("plan_reason", "the launcher is still working out the plan; ask again");
        return;
    }
    const sandbox::PlanSummary& summary = *plan->summary;
    AnyCodable::Object out;
    for (const auto& list : sandbox::summary_lists(summary))
        out.emplace(std::string(list.name), AnyCodable::Array(list.paths->begin(), list.paths->end()));
    out.emplace("network", summary.network ? "shared" : "none");
    out.emplace("exec_allowed", AnyCodable::Array(summary.exec_allowed.begin(), summary.exec_allowed.end()));
    out.emplace("notes", AnyCodable::Array(summary.notes.begin(), summary.notes.end()));
    result.emplace("plan", std::move(out));
}

RpcOutcome sandboxStatusOf(CoreBridge& bridge, const std::string& id) {
    const SandboxInfoDTO* policy = bridge.sandboxPolicies().find(id);
    AnyCodable::Object result{{"enabled", policy && policy->enabled}};
    if (policy) {
        result.emplace("root_dir", policy->rootDir);
        result.emplace("enforcement", std::string(toText(policy->enforcement)));
        result.emplace("allow_network", policy->allowNetwork);
        // Never a sandbox shown stronger than this system makes it: what it cannot give is named.
        if (const auto& missing = bridge.sandboxPolicies().missingProtections(); !missing.empty())
            result.emplace("missing_protections", AnyCodable::Array(missing.begin(), missing.end()));
        if (policy->enabled) addPlan(bridge, id, result);
    }
    // A policy reaches only shells started after it: whether the running ones are under it. Said
    // only where shells run, so that a workspace without any answers as it always has.
    if (const ShellConfinement shells = bridge.sandboxPolicies().shells(id); shells.running > 0) {
        result.emplace("running_shells", shells.running);
        result.emplace("confined_shells", shells.confined);
        result.emplace("restart_needed", shells.outdated > 0);
    }
    return ok(std::move(result));
}

RpcOutcome sandboxStatus(CoreBridge& bridge, const Params& params, const IpcPeer&) {
    return onSandboxTarget(bridge, params, [&](const std::string& id) { return sandboxStatusOf(bridge, id); });
}

RpcOutcome sandboxEnable(CoreBridge& bridge, const Params& params, const IpcPeer&) {
    return onSandboxTarget(bridge, params, [&](const std::string& id) {
        try {
            bridge.sandboxEnable(id);
        } catch (const std::exception& e) {
            return failed(kInternalError, e.what());
        }
        return ok({{"ok", true}});
    });
}

RpcOutcome sandboxDisable(CoreBridge& bridge, const Params& params, const IpcPeer&) {
    return onSandboxTarget(bridge, params, [&](const std::string& id) {
        bridge.sandboxDisable(id);
        return ok({{"ok", true}});
    });
}

// The methods this server answers, by the protocol's own method names; the rest get "Method not
// found".
struct Served {
    protocol::Method method;
    // Switching a sandbox or queueing agent work from inside a sandbox would undo it.
    bool refusedToConfined;
    RpcOutcome (*run)(CoreBridge&, const Params&, const IpcPeer&);
};

using protocol::Method;
constexpr std::array<Served, 10> kServed{{
    {Method::Ping, false, ping},
    {Method::GetVersion, false, getVersion},
    {Method::AgentQueueSubmit, true, queueSubmit},
    {Method::AgentQueueList, false, queueList},
    {Method::AgentQueueStatus, false, queueStatus},
    {Method::AgentQueueCancel, false, queueCancel},
    {Method::WorkspaceList, false, workspaceList},
    {Method::SandboxStatus, false, sandboxStatus},
    {Method::SandboxEnable, true, sandboxEnable},
    {Method::SandboxDisable, true, sandboxDisable},
}};

}  // namespace

RpcOutcome CoreBridge::handleRpcRequest(const std::string& method, const std::optional<AnyCodable>& params,
                                        const IpcPeer& peer) {
    requireMainThread(__func__);
    const auto known = protocol::parse_method(method);
    for (const Served& m : kServed) {
        if (!known || m.method != *known) continue;
        if (m.refusedToConfined && peer.confined)
            return failed(kInternalError, "Not permitted from a sandboxed process");
        return m.run(*this, Params(params), peer);
    }
    logInfo("IPC request for a method not served: " + ipc::method_for_log(method));
    return failed(kMethodNotFound, "Method not found: " + method);
}

RpcOutcome CoreBridge::handleRpcRequest(const std::string& method, const std::optional<AnyCodable>& params,
                                        bool confinedPeer) {
    return handleRpcRequest(method, params, IpcPeer{.pid = 0, .confined = confinedPeer, .queueEntry = std::nullopt});
}

void CoreBridge::setIpcSocketPath(std::string path) {
    requireMainThread(__func__);
    ipcSocketPath_ = std::move(path);
}

void CoreBridge::startIpcServer() {
    requireMainThread(__func__);
    const std::string path = ipcSocketPath();
    // A second start replaces the first server rather than failing on its live socket.
    stopIpcServer();
    const std::weak_ptr<CoreBridge> weak = weak_from_this();
    auto handler = [weak](const JsonRpcRequest& request, const IpcPeer& peer) {
        auto bridge = weak.lock();
        if (!bridge) return JsonRpcResponse::failure(request.id, kInternalError, "Bridge unavailable");
        RpcOutcome outcome = bridge->handleRpcRequest(request.method, request.params, peer);
        JsonRpcResponse response;
        response.id = request.id;
        if (outcome.error)
            response.error = std::move(outcome.error);
        else
            response.result = std::move(outcome.result);
        return response;
    };
    // Without the controller nothing is served but that error, whatever the peer.
    auto peerCheck = [weak](std::uint32_t pid) {
        auto bridge = weak.lock();
        IpcPeer peer{.pid = pid, .confined = true, .queueEntry = std::nullopt};
        if (!bridge) return peer;
        peer.confined = bridge->sandboxPolicies().isConfinedPeer(pid);
        if (peer.confined) peer.queueEntry = bridge->sandboxPolicies().peerQueueEntry(pid);
        return peer;
    };
    auto server = std::make_shared<IpcServer>(path, std::move(handler), std::move(peerCheck));
    server->start();
    ipcServer_ = std::move(server);
    logInfo("IPC server started on " + path);
}

void CoreBridge::stopIpcServer() {
    requireMainThread(__func__);
    if (!ipcServer_) return;
    ipcServer_->stop();
    ipcServer_.reset();
}

void CoreBridge::stopServing() {
    requireMainThread(__func__);
    if (!ipcServer_) return;
    ipcServer_->stopServing();
    ipcServer_.reset();
}

}  // namespace kessa::app::controller
