// Which peers of the control socket count as confined.
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/sandbox_policies.hpp"
#include "kessa/base/proc.hpp"
#include "kessa/ipc/auth.hpp"

#include <unistd.h>

namespace kessa::app::controller {

void CoreBridge::registerSandboxedProcess(std::uint32_t pid, std::optional<std::string> queueEntry) {
    requireMainThread(__func__);
    sandboxPolicies_.registerConfinedProcess(pid, std::move(queueEntry));
}

void CoreBridge::unregisterSandboxedProcess(std::uint32_t pid) {
    requireMainThread(__func__);
    sandboxPolicies_.unregisterConfinedProcess(pid);
}

void SandboxPolicies::registerConfinedProcess(std::uint32_t pid, std::optional<std::string> queueEntry) {
    // A process that is gone already has nothing left to confine, and its pid may be reused.
    if (auto started = base::proc::start_time(pid))
        confinedProcesses_.insert_or_assign(pid, ConfinedProcess{*started, std::move(queueEntry)});
}

void SandboxPolicies::unregisterConfinedProcess(std::uint32_t pid) { confinedProcesses_.erase(pid); }

bool SandboxPolicies::isConfinedPeer(std::uint32_t pid) const {
    const auto self = static_cast<std::uint32_t>(::getpid());
    static const std::optional<bool> ownNoNewPrivs = base::proc::no_new_privs(self);
    static const std::optional<std::uint32_t> ownFilters = base::proc::seccomp_filters(self);
    const auto peerNoNewPrivs = base::proc::no_new_privs(pid);
    if (!peerNoNewPrivs) return true;
    if (*peerNoNewPrivs && ownNoNewPrivs != true) return true;
    // The launcher always installs a filter, and filters are inherited and never dropped: a peer
    // under more of them than this process was confined, even when no_new_privs tells nothing
    // (set here too) and its ancestry is lost (a daemon reparented to init).
    const auto peerFilters = base::proc::seccomp_filters(pid);
    if (peerFilters && ownFilters && *peerFilters > *ownFilters) return true;
    if (confinedProcesses_.empty()) return false;
    const auto walk = ipc::walk_ancestry(pid, [this](std::uint32_t p) {
        auto it = confinedProcesses_.find(p);
        if (it == confinedProcesses_.end()) return false;
        // A registered process that cannot be read while it is in the chain is not ruled out.
        const auto started = base::proc::start_time(p);
        return !started || *started == it->second.startTime;
    });
    return walk.end != ipc::AncestryWalk::End::Root;
}

std::optional<std::string> SandboxPolicies::peerQueueEntry(std::uint32_t pid) const {
    std::optional<std::string> entry;
    // What a peer may see is given only where its ancestry is read to the task itself.
    ipc::walk_ancestry(pid, [&](std::uint32_t p) {
        auto it = confinedProcesses_.find(p);
        if (it == confinedProcesses_.end() || !it->second.queueEntry) return false;
        const auto started = base::proc::start_time(p);
        if (!started || *started != it->second.startTime) return false;
        entry = it->second.queueEntry;
        return true;
    });
    return entry;
}

}  // namespace kessa::app::controller
