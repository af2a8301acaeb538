#pragma once
// The facade's control-protocol handler: answers requests straight from the facade's shared
// state, under the same lock as the facade's operations.
//
// Served: "ping", "get_version", "get_config", "workspace.list", "workspace.create",
// "workspace.select", "notification.list", "agent_queue.submit", "agent_queue.list",
// "agent_queue.status", "agent_queue.cancel" and "audit.list". The browser and terminal-screenshot
// methods answer that they need the user interface; the other known methods that they are not yet
// implemented; an unknown method is -32601. A poisoned lock is -32603 "Lock poisoned". The handler
// records no audit events and changes only the workspace list and the agent queue.
#include "kessa/bridge/state.hpp"
#include "kessa/ipc/handler.hpp"

namespace kessa::bridge {

// Runs one request to completion and answers it; never throws. Callbacks fire on the calling
// thread with the lock held.
using RpcHandler = ipc::RpcHandler;

// The handler keeps a handle to the state, so the state lives at least as long as it does.
RpcHandler build_bridge_rpc_handler(SharedState state);

}  // namespace kessa::bridge
