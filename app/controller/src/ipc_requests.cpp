// The control socket of the application: starting and stopping its server, and the methods it
// answers, each one row of the method table.
#include <array>
#include <cstdlib>
#include <string_view>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/controller/ipc_server.hpp"
#include "kessa/base/version.hpp"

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

// The workspace a sandbox method acts on: "id", else the active workspace, else the empty id.
std::string sandboxTarget(CoreBridge& bridge, const Params& params) {
    if (auto id = params.text("id")) return *id;
    return bridge.activeWorkspaceId().value_or("");
}

RpcOutcome ping(CoreBridge&, const Params&) { return ok({{"status", "ok"}}); }

RpcOutcome getVersion(CoreBridge&, const Params&) { return ok({{"version", std::string(base::kVersion)}}); }

RpcOutcome workspaceList(CoreBridge& bridge, const Params&) {
    AnyCodable::Array list;
    for (const auto& w : bridge.workspaces())
        list.emplace_back(AnyCodable::Object{{"id", w.id}, {"title", w.title}, {"cwd", w.cwd}});
    return ok({{"workspaces", std::move(list)}});
}

RpcOutcome sandboxStatus(CoreBridge& bridge, const Params& params) {
    const auto policy = bridge.sandboxStatus(sandboxTarget(bridge, params));
    if (!policy) return ok({{"enabled", false}});
    return ok({{"enabled", policy->enabled},
               {"root_dir", policy->rootDir},
               {"enforcement", std::string(toText(policy->enforcement))},
               {"allow_network", policy->allowNetwork}});
}

RpcOutcome sandboxEnable(CoreBridge& bridge, const Params& params) {
    try {
        bridge.sandboxEnable(sandboxTarget(bridge, params));
    } catch (const std::exception& e) {
        return failed(kInternalError, e.what());
    }
    return ok({{"ok", true}});
}

RpcOutcome sandboxDisable(CoreBridge& bridge, const Params& params) {
    bridge.sandboxDisable(sandboxTarget(bridge, params));
    return ok({{"ok", true}});
}

struct Method {
    std::string_view name;
    // Switching a sandbox or queueing agent work from inside a sandbox would undo it.
    bool refusedToConfined;
    RpcOutcome (*run)(CoreBridge&, const Params&);
};

constexpr std::array<Method, 6> kMethods{{
    {"ping", false, ping},
    {"get_version", false, getVersion},
    {"workspace.list", false, workspaceList},
    {"sandbox.status", false, sandboxStatus},
    {"sandbox.enable", true, sandboxEnable},
    {"sandbox.disable", true, sandboxDisable},
}};

// Children started from now on inherit the path. Left alone when it already holds the path, so
// that no setenv runs at all then.
void exportSocketPath(const std::string& path) {
    const char* current = std::getenv("KESSA_SOCKET_PATH");
    if (current && path == current) return;
    ::setenv("KESSA_SOCKET_PATH", path.c_str(), 1);
}

}  // namespace

RpcOutcome CoreBridge::handleRpcRequest(const std::string& method, const std::optional<AnyCodable>& params,
                                        bool confinedPeer) {
    requireMainThread(__func__);
    for (const Method& m : kMethods) {
        if (m.name != method) continue;
        if (m.refusedToConfined && confinedPeer) return failed(kInternalError, "Not permitted from a sandboxed process");
        return m.run(*this, Params(params));
    }
    return failed(kMethodNotFound, "Method not found: " + method);
}

void CoreBridge::setIpcSocketPath(std::string path) {
    requireMainThread(__func__);
    ipcSocketPath_ = std::move(path);
}

void CoreBridge::startIpcServer() {
    requireMainThread(__func__);
    const std::string path = ipcSocketPath();
    exportSocketPath(path);
    // A second start replaces the first server rather than failing on its live socket.
    stopIpcServer();
    const std::weak_ptr<CoreBridge> weak = weak_from_this();
    auto handler = [weak](const JsonRpcRequest& request, const IpcPeer& peer) {
        auto bridge = weak.lock();
        if (!bridge) return JsonRpcResponse::failure(request.id, kInternalError, "Bridge unavailable");
        RpcOutcome outcome = bridge->handleRpcRequest(request.method, request.params, peer.confined);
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
        return !bridge || bridge->isConfinedPeer(pid);
    };
    auto server = std::make_shared<IpcServer>(path, std::move(handler), std::move(peerCheck));
    server->start();
    ipcServer_ = std::move(server);
    logLine(std::string("kessa: ") + "IPC server started on " + path);
}

void CoreBridge::stopIpcServer() {
    requireMainThread(__func__);
    if (!ipcServer_) return;
    ipcServer_->stop();
    ipcServer_.reset();
}

}  // namespace kessa::app::controller
