#pragma once
// SandboxPolicies: the sandbox policy of each workspace and the agent queue's, the policy each
// running shell of a workspace started under, and which processes were started confined. Owned by CoreBridge and changed on its thread only;
// every change is signalled with the workspace's id ("" for the queue's policy) once it is
// complete.
// Invariants: a workspace's policy switched on is rooted where its policy was (the one it has,
// else the one last switched off), since a confined shell may report "/" as its folder after a
// "cd"; switching off keeps that root for the next time; the edits change nothing for a workspace
// without a policy; the queue's policy, once switched on or off, stays present.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kessa/app/controller/records.hpp"
#include "kessa/app/controller/topic_signal.hpp"
#include "kessa/base/result.hpp"
#include "kessa/sandbox/plan_summary.hpp"

namespace kessa::app::controller {

// How the shells running in a workspace's panes stand to the policy it has now. A policy change
// reaches only shells started after it, so the ones running may differ.
struct ShellConfinement {
    int running = 0;   // shells running in its panes
    int confined = 0;  // of them, started under a sandbox policy
    // Of them, started under another policy than the one in force now: unconfined while the
    // workspace is sandboxed, confined while it is not, or under other settings.
    int outdated = 0;
    friend bool operator==(const ShellConfinement&, const ShellConfinement&) = default;
};

// What the launcher applies for a workspace's policy of now, as it printed its plan.
struct SandboxPlanState {
    std::optional<sandbox::PlanSummary> summary;  // known
    std::string error;                            // or why the launcher gave none
    bool pending() const { return !summary && error.empty(); }
};

class SandboxPolicies {
public:
    // What a switch runs after its change and before its signal (the owner's audit event, so that
    // the log holds it when the views hear of the change). The workspace switch on hands it the root.
    using BeforeSignal = std::function<void()>;
    using BeforeEnableSignal = std::function<void(const std::string& root)>;

    const std::map<std::string, SandboxInfoDTO>& policies() const { return policies_; }  // workspace id -> policy
    const SandboxInfoDTO* find(const std::string& workspaceId) const;  // none without a policy
    bool isSandboxed(const std::string& workspaceId) const;           // a policy exists and is enabled
    const std::optional<SandboxInfoDTO>& queuePolicy() const { return queuePolicy_; }
    ConnectOnly<void(const std::string&)> signalChanged() const {
        return ConnectOnly<void(const std::string&)>(changed_);
    }

    // Stores a policy decided elsewhere (a sandbox restart's, the session file's) in place of any,
    // without a signal: the owner calls announce once the workspace may be shown.
    void adopt(const std::string& workspaceId, SandboxInfoDTO policy);
    // Signals the workspace when it has a policy.
    void announce(const std::string& workspaceId);
    // A closed workspace: its policy, the root it last had, its plan and its shells' records go,
    // unsignalled, since no view shows it any more.
    void forget(const std::string& workspaceId);

    // Replaces the workspace's policy by the default one for `home`, rooted at the root of the
    // policy it has when that is not empty, else at the root of the one last switched off, else at
    // `folder`. Gives the root.
    std::string enable(const std::string& workspaceId, const std::string& folder, const std::string& home,
                       const BeforeEnableSignal& beforeSignal = {});
    // Removes the policy, keeping its root (when not empty) for the next enable. Signalled also
    // when there was none.
    void disable(const std::string& workspaceId, const BeforeSignal& beforeSignal = {});

    // The edits of a workspace's policy in place; without a policy nothing changes or is signalled.
    // "permissive" and "strict", exactly so written, choose those levels; any other text enforcing.
    void setEnforcement(const std::string& workspaceId, const std::string& level);
    void setNetwork(const std::string& workspaceId, bool allow);
    // Appended as given, duplicates included.
    void allowPath(const std::string& workspaceId, const std::string& path, bool writable);
    void denyPath(const std::string& workspaceId, const std::string& path);

    // The queue's policy: switched on, the default one rooted at `root` but without network;
    // switched off, `enabled` cleared and the rest kept (before any switch on, a disabled blank
    // policy). Its edits change nothing while it has no policy.
    void enableQueue(const std::string& root, const std::string& home, const BeforeSignal& beforeSignal = {});
    void disableQueue(const BeforeSignal& beforeSignal = {});
    void setQueueEnforcement(EnforcementLevelDTO enforcement);
    void setQueueNetwork(bool allow);

    // What a sandbox lacks on this system, in the launcher's words, a line each; none when nothing
    // is missing or the launcher was not asked yet. A change is signalled for every workspace that
    // has a policy and for the queue.
    const std::vector<std::string>& missingProtections() const { return missingProtections_; }
    void setMissingProtections(std::vector<std::string> missing);

    // The plan of a workspace's policy: none before one was asked for, and once the policy is
    // switched off. Asking marks the plan unknown until the answer for that ask comes: an answer
    // for an earlier ask (a policy edited since) is dropped. Each change is signalled on
    // signalPlanChanged with the workspace's id.
    const SandboxPlanState* plan(const std::string& workspaceId) const;
    std::uint64_t askPlan(const std::string& workspaceId);
    void planFound(const std::string& workspaceId, std::uint64_t ask, base::Result<sandbox::PlanSummary, std::string> found);
    ConnectOnly<void(const std::string&)> signalPlanChanged() const {
        return ConnectOnly<void(const std::string&)>(planChanged_);
    }

    // A shell started in a workspace's pane (process `pid`), under `policy` (none: unconfined). It
    // counts while that process runs; a later shell of the same pane takes its place. Signalled
    // with the workspace's id.
    void shellStarted(const std::string& workspaceId, const std::string& panelId, std::uint32_t pid,
                      std::optional<SandboxInfoDTO> policy);
    // Reads /proc for whether each recorded shell still runs.
    ShellConfinement shells(const std::string& workspaceId) const;

    // Processes started inside a sandbox (terminal shells, queue tasks: `queueEntry` names the
    // task's entry), for the control socket's peer check; not signalled, as no view shows them.
    // The pid is kept with its start time, so that a reused pid does not count, and a process gone
    // already is not kept.
    void registerConfinedProcess(std::uint32_t pid, std::optional<std::string> queueEntry = std::nullopt);
    void unregisterConfinedProcess(std::uint32_t pid);
    // True for a peer descending from a registered process, one running with no-new-privileges
    // while this process does not (the sandbox launcher sets it and nothing clears it), and one
    // whose facts cannot be read.
    bool isConfinedPeer(std::uint32_t pid) const;
    // The entry of the registered queue task a peer descends from; none for any other peer.
    std::optional<std::string> peerQueueEntry(std::uint32_t pid) const;

private:
    struct Shell {
        std::string workspaceId;
        std::uint32_t pid = 0;
        std::uint64_t startTime = 0;  // with the pid: a reused pid is another process
        std::optional<SandboxInfoDTO> policy;
        bool running() const;
    };

    SandboxInfoDTO* findPolicy(const std::string& workspaceId);
    void signal(const std::string& workspaceId, const BeforeSignal& beforeSignal = {});

    std::map<std::string, SandboxInfoDTO> policies_;
    std::map<std::string, std::string> rootsSwitchedOff_;  // workspace -> root of the policy it had
    std::optional<SandboxInfoDTO> queuePolicy_;
    std::vector<std::string> missingProtections_;
    struct Plan {
        SandboxPlanState state;
        std::uint64_t ask = 0;
    };
    std::map<std::string, Plan> plans_;
    std::uint64_t asks_ = 0;
    std::map<std::string, Shell> shells_;  // panel id -> its latest shell
    struct ConfinedProcess {
        std::uint64_t startTime = 0;
        std::optional<std::string> queueEntry;
    };
    std::map<std::uint32_t, ConfinedProcess> confinedProcesses_;  // by pid
    mutable sigc::signal<void(const std::string&)> changed_;
    mutable sigc::signal<void(const std::string&)> planChanged_;
};

}  // namespace kessa::app::controller
