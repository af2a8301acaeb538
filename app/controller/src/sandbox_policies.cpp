// The stored sandbox policies: the switches, the edits in place, the queue's policy and the
// policies the running shells started under.
#include "kessa/app/controller/sandbox_policies.hpp"

#include <utility>

#include "kessa/app/controller/sandbox_defaults.hpp"
#include "kessa/base/proc.hpp"
#include "kessa/sandbox/container.hpp"

namespace kessa::app::controller {

// Holds the sandbox policy of each workspace, one for the queue, the launcher's plans and a record
// of the shell started in each pane. Edits change the stored policy in place and then emit
// changed_ with the workspace id, where an empty id means the queue. Plans travel separately:
// askPlan hands out a number, planFound brings the answer back under it, and planChanged_ tells of
// both. shells() compares the policy each live shell started under with the one in force now.
const SandboxInfoDTO* SandboxPolicies::find(const std::string& workspaceId) const {
    auto policy = policies_.find(workspaceId);
    return policy == policies_.end() ? nullptr : &policy->second;
}

SandboxInfoDTO* SandboxPolicies::findPolicy(const std::string& workspaceId) {
    auto policy = policies_.find(workspaceId);
    return policy == policies_.end() ? nullptr : &policy->second;
}

// A stored policy alone is not enough: one that is present but switched off counts as not
// sandboxed.
bool SandboxPolicies::isSandboxed(const std::string& workspaceId) const {
    const SandboxInfoDTO* policy = find(workspaceId);
    return policy && policy->enabled;
}

void SandboxPolicies::signal(const std::string& workspaceId, const BeforeSignal& beforeSignal) {
    // Runs once the new state is stored but before any listener hears of it.
    if (beforeSignal) beforeSignal();
    changed_.emit(workspaceId);
}

// Stores without a signal, replacing any policy already there; announce() tells the listeners
// afterwards.
void SandboxPolicies::adopt(const std::string& workspaceId, SandboxInfoDTO policy) {
    policies_.insert_or_assign(workspaceId, std::move(policy));
}

void SandboxPolicies::announce(const std::string& workspaceId) {
    if (policies_.contains(workspaceId)) changed_.emit(workspaceId);
}

// Silent, unlike disable(), and it drops the remembered root too, so a later enable() under the
// same id starts from the folder it is given.
void SandboxPolicies::forget(const std::string& workspaceIdArgument) {
    const std::string workspaceId = workspaceIdArgument;  // the caller's text may live in the state changed below
    policies_.erase(workspaceId);
    rootsSwitchedOff_.erase(workspaceId);
    plans_.erase(workspaceId);
    std::erase_if(shells_, [&](const auto& entry) { return entry.second.workspaceId == workspaceId; });
}

// The root is the current policy's if not empty, else the one disable() remembered, else the given
// folder. Enabled on /a, disabled, then enabled with /b, the workspace gets /a again, and /a is
// returned.
std::string SandboxPolicies::enable(const std::string& workspaceIdArgument, const std::string& folder,
                                    const std::string& home, const BeforeEnableSignal& beforeSignal) {
    const std::string workspaceId = workspaceIdArgument;  // the caller's text may live in the state changed below
    std::string root = folder;
    if (const SandboxInfoDTO* current = find(workspaceId); current && !current->rootDir.empty())
        root = current->rootDir;
    else if (auto earlier = rootsSwitchedOff_.find(workspaceId); earlier != rootsSwitchedOff_.end())
        root = earlier->second;
    // Builds the whole policy anew, so enabling again discards earlier edits to paths, network and
    // enforcement.
    SandboxInfoDTO policy = defaultWorkspacePolicy(root, home);
    policy.rootIdentity = sandbox::folder_identity(root);
    policies_.insert_or_assign(workspaceId, std::move(policy));
    signal(workspaceId, [&] {
        if (beforeSignal) beforeSignal(root);
    });
    return root;
}

void SandboxPolicies::disable(const std::string& workspaceIdArgument, const BeforeSignal& beforeSignal) {
    const std::string workspaceId = workspaceIdArgument;
    if (auto policy = policies_.find(workspaceId); policy != policies_.end()) {
        // Kept before the erase destroys it, for the next enable().
        if (!policy->second.rootDir.empty()) rootsSwitchedOff_.insert_or_assign(workspaceId, policy->second.rootDir);
        policies_.erase(policy);
    }
    signal(workspaceId, beforeSignal);
    // Erasing the plan also makes planFound() ignore an answer still on its way.
    if (plans_.erase(workspaceId)) planChanged_.emit(workspaceId);
}

void SandboxPolicies::setEnforcement(const std::string& workspaceId, const std::string& level) {
    SandboxInfoDTO* policy = findPolicy(workspaceId);
    // An edit never creates a policy: without one nothing changes and nothing is signalled.
    if (!policy) return;
    // Only the exact lower-case words choose the looser or stricter level.
    policy->enforcement = fromText<EnforcementLevelDTO>(level).value_or(EnforcementLevelDTO::enforcing);
    signal(workspaceId);
}

void SandboxPolicies::setNetwork(const std::string& workspaceId, bool allow) {
    SandboxInfoDTO* policy = findPolicy(workspaceId);
    if (!policy) return;
    policy->allowNetwork = allow;
    signal(workspaceId);
}

void SandboxPolicies::allowPath(const std::string& workspaceId, const std::string& path, bool writable) {
    SandboxInfoDTO* policy = findPolicy(workspaceId);
    if (!policy) return;
    (writable ? policy->readWritePaths : policy->readOnlyPaths).push_back(path);
    signal(workspaceId);
}

// The path is not taken out of the allowed lists; generateSeatbeltProfile writes the deny rules
// after the allow rules.
void SandboxPolicies::denyPath(const std::string& workspaceId, const std::string& path) {
    SandboxInfoDTO* policy = findPolicy(workspaceId);
    if (!policy) return;
    policy->deniedPaths.push_back(path);
    signal(workspaceId);
}

void SandboxPolicies::enableQueue(const std::string& root, const std::string& home, const BeforeSignal& beforeSignal) {
    // The queue differs from a workspace only in its network: a task gets none by default.
    SandboxInfoDTO policy = defaultWorkspacePolicy(root, home);
    policy.allowNetwork = false;
    queuePolicy_ = std::move(policy);
    signal(std::string(), beforeSignal);
}

// The queue's policy stays stored with enabled false, where a workspace's is erased. If there was
// none, a blank one is stored, so setQueueNetwork() and setQueueEnforcement() work from then on.
void SandboxPolicies::disableQueue(const BeforeSignal& beforeSignal) {
    if (queuePolicy_) {
        queuePolicy_->enabled = false;
    } else {
        SandboxInfoDTO blank;
        blank.allowNetwork = true;
        queuePolicy_ = std::move(blank);
    }
    signal(std::string(), beforeSignal);
}

void SandboxPolicies::setQueueEnforcement(EnforcementLevelDTO enforcement) {
    if (!queuePolicy_) return;
    queuePolicy_->enforcement = enforcement;
    signal(std::string());
}

void SandboxPolicies::setQueueNetwork(bool allow) {
    if (!queuePolicy_) return;
    queuePolicy_->allowNetwork = allow;
    signal(std::string());
}

void SandboxPolicies::setMissingProtections(std::vector<std::string> missing) {
    if (missing == missingProtections_) return;
    missingProtections_ = std::move(missing);
    // The ids are copied first because a listener may add or remove policies, which would upset a
    // loop over the map itself.
    std::vector<std::string> ids;
    for (const auto& [id, policy] : policies_) ids.push_back(id);
    for (const auto& id : ids) changed_.emit(id);
    changed_.emit(std::string());
}

const SandboxPlanState* SandboxPolicies::plan(const std::string& workspaceId) const {
    auto found = plans_.find(workspaceId);
    return found == plans_.end() ? nullptr : &found->second.state;
}

// The newest ask wins. If asks 4 and 5 are made for one workspace, the answer to 4 is dropped
// whenever it comes. While a plan is already pending only the number moves on, with no second
// signal.
std::uint64_t SandboxPolicies::askPlan(const std::string& workspaceIdArgument) {
    const std::string workspaceId = workspaceIdArgument;
    Plan& plan = plans_[workspaceId];
    plan.ask = ++asks_;
    if (!plan.state.pending()) {
        plan.state = {};
        planChanged_.emit(workspaceId);
    }
    return plan.ask;
}

void SandboxPolicies::planFound(const std::string& workspaceIdArgument, std::uint64_t ask,
                                base::Result<sandbox::PlanSummary, std::string> found) {
    const std::string workspaceId = workspaceIdArgument;
    auto plan = plans_.find(workspaceId);
    // The entry is gone after disable() or forget(), or a newer ask has taken it over.
    if (plan == plans_.end() || plan->second.ask != ask) return;
    // Starts from a fresh state, so nothing of an earlier summary or error remains beside the new
    // result.
    SandboxPlanState state;
    if (found)
        state.summary = std::move(*found);
    else
        state.error = found.error().empty() ? std::string("the launcher gave no plan") : found.error();
    plan->second.state = std::move(state);
    planChanged_.emit(workspaceId);
}

// A pid can be reused, so the start time must match as well; a process that is gone has none and
// compares unequal.
bool SandboxPolicies::Shell::running() const { return base::proc::start_time(pid) == startTime; }

void SandboxPolicies::shellStarted(const std::string& workspaceIdArgument, const std::string& panelId,
                                   std::uint32_t pid, std::optional<SandboxInfoDTO> policy) {
    const std::string workspaceId = workspaceIdArgument;
    // Ended shells go here, so that the records stay as many as the panes.
    std::erase_if(shells_, [](const auto& entry) { return !entry.second.running(); });
    // A process already gone runs nothing under any policy.
    if (auto started = base::proc::start_time(pid))
        shells_.insert_or_assign(panelId, Shell{workspaceId, pid, *started, std::move(policy)});
    // Sent even if the new process was already gone, as the sweep above may have changed the
    // counts.
    changed_.emit(workspaceId);
}

ShellConfinement SandboxPolicies::shells(const std::string& workspaceId) const {
    const SandboxInfoDTO* now = find(workspaceId);
    // A policy switched off counts as none, so a shell started without one is not outdated under
    // it.
    const std::optional<SandboxInfoDTO> inForce = now && now->enabled ? std::optional(*now) : std::nullopt;
    ShellConfinement counts;
    for (const auto& [panelId, shell] : shells_) {
        if (shell.workspaceId != workspaceId || !shell.running()) continue;
        ++counts.running;
        if (shell.policy) ++counts.confined;
        // With three live shells, two started under the current policy and one before it was
        // enabled, this gives running 3, confined 2, outdated 1. After disable() outdated becomes
        // 2.
        if (shell.policy != inForce) ++counts.outdated;
    }
    return counts;
}

}  // namespace kessa::app::controller
