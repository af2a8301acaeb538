// Which peers of the control socket count as confined.
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/base/proc.hpp"
#include "kessa/ipc/auth.hpp"

#include <unistd.h>

namespace kessa::app::controller {

void CoreBridge::registerSandboxedProcess(std::uint32_t pid) {
    requireMainThread(__func__);
    // A process that is gone already has nothing left to confine, and its pid may be reused.
    if (auto started = base::proc::start_time(pid)) sandboxedProcesses_.insert_or_assign(pid, *started);
}

void CoreBridge::unregisterSandboxedProcess(std::uint32_t pid) {
    requireMainThread(__func__);
    sandboxedProcesses_.erase(pid);
}

bool CoreBridge::isConfinedPeer(std::uint32_t pid) const {
    requireMainThread(__func__);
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
    if (sandboxedProcesses_.empty()) return false;
    const auto walk = ipc::walk_ancestry(pid, [this](std::uint32_t p) {
        auto it = sandboxedProcesses_.find(p);
        if (it == sandboxedProcesses_.end()) return false;
        // A registered process that cannot be read while it is in the chain is not ruled out.
        const auto started = base::proc::start_time(p);
        return !started || *started == it->second;
    });
    return walk.end != ipc::AncestryWalk::End::Root;
}

}  // namespace kessa::app::controller
