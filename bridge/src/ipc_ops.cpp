// The facade's own control-socket server.
#include "kessa/base/log.hpp"
#include "kessa/base/utf8.hpp"
#include "kessa/bridge/kessa_bridge.hpp"
#include "kessa/bridge/rpc_handler.hpp"
#include "kessa/core/dirs.hpp"
#include "kessa/ipc/server.hpp"

namespace kessa::bridge {

std::string KessaBridge::socket_path() { return base::to_utf8_lossy(core::Dirs::socket_path().native()); }

void KessaBridge::start_ipc_server() { start_ipc_server_at(socket_path(), ipc::AccessMode::open()); }

void KessaBridge::start_ipc_server_at(const std::string& path, const ipc::AccessMode& mode) {
    std::lock_guard lock(server_mutex_);
    // A second start is a silent no-op: the running server keeps its own path and mode, and the
    // new ones are ignored.
    if (server_) return;
    std::unique_ptr<ipc::IpcServer> server;
    try {
        server = std::make_unique<ipc::IpcServer>(path, mode, build_bridge_rpc_handler(state_));
    } catch (const ipc::IpcError& e) {
        throw BridgeError::ipc_error(e.what());
    }
    try {
        server->run();
    } catch (const ipc::IpcError&) {
        throw UnexpectedFault("failed to spawn thread");
    }
    // Stored only once run() has returned. If it throws, the local pointer destroys the server and
    // server_ stays null, so a later start can try again.
    server_ = std::move(server);
    base::log::get("kessa_bridge")->info("IPC server starting on {}", path);
}

void KessaBridge::stop_ipc_server() {
    std::lock_guard lock(server_mutex_);
    // Without a server this does nothing but log, so repeated stops are allowed. The lock keeps a
    // start from slipping in between stop and reset.
    if (server_) {
        server_->stop();
        server_.reset();
    }
    base::log::get("kessa_bridge")->info("IPC server stopped");
}

}  // namespace kessa::bridge
