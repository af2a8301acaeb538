#pragma once
// Stores: the application's state as the views see it, one read-only reference per store. A view
// is handed the stores it shows, reads them and connects to their signals; it changes them only
// through CoreBridge's operations. Each member may name a store of the caller's own (a test's
// queue with figures no run recorded) in place of CoreBridge's.
#include <functional>

namespace kessa::app::controller {

class AgentQueue;
class AuditLog;
class Configuration;
class Notifications;
class ProjectCosts;
class SandboxPolicies;
class TerminalFontSize;
class WorkspaceStore;

struct Stores {
    std::reference_wrapper<const WorkspaceStore> workspaces;
    std::reference_wrapper<const Configuration> configuration;
    std::reference_wrapper<const AgentQueue> queue;
    std::reference_wrapper<const Notifications> notifications;
    std::reference_wrapper<const AuditLog> auditLog;
    std::reference_wrapper<const ProjectCosts> costs;
    std::reference_wrapper<const SandboxPolicies> sandboxPolicies;
    std::reference_wrapper<const TerminalFontSize> terminalFontSize;
};

}  // namespace kessa::app::controller
