#pragma once
// Services: the agent oversight services above the controller: audit day files, the transcript
// prompt scan, the audit of the folders terminals report, agent detection, usage and cost, plan
// limits with the keyring consent, and the confined shell's launch command. The program makes one
// over its CoreBridge and hands it to the views that need it; the controller knows nothing of it.
// They read the controller's stores and change them through its operations only; the plan
// limits are their own store, which they alone write.
// Main-thread object; work on workers comes back through runInBackground, and a result that
// arrives after these services are gone is dropped.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sigc++/connection.h>

#include "kessa/app/controller/main_thread.hpp"
#include "kessa/app/controller/plan_limits.hpp"
#include "kessa/app/controller/records.hpp"
#include "kessa/app/oversight/agent_detection.hpp"
#include "kessa/app/oversight/tool_paths.hpp"
#include "kessa/base/result.hpp"
#include "kessa/base/time.hpp"
#include "kessa/core/sandbox_launcher.hpp"

namespace kessa::app::controller {
class CoreBridge;
}

namespace kessa::app::oversight {

class AuditBacklog;
struct AuditWriteOutcome;
class AuditWriter;
class CredentialDialogs;
class DirectoryReportFolder;
class FindingFolder;
struct PromptRecord;
struct PromptRecordScan;
struct PromptScanState;
struct TokenLimitsFetch;

// What a caller may put in place of the usual parts; an empty one keeps the usual.
struct ServicesParts {
    ToolPaths tools = {};                                   // curl and secret-tool
    std::function<base::Timestamp()> planLimitsClock = {};  // the plan-limits cache's clock
};

class Services : public std::enable_shared_from_this<Services> {
public:
    using Parts = ServicesParts;
    using SandboxCommandResult = base::Result<std::optional<core::SandboxLaunchCommand>, core::SandboxUnavailable>;
    using SecurityAlert =
        std::function<void(controller::AuditSeverityDTO severity, const std::string& title, const std::string& message)>;

    // On the main thread, after the controller's construction; from then on every audit event
    // the controller records reaches the day files.
    static std::shared_ptr<Services> create(std::shared_ptr<controller::CoreBridge> bridge, Parts parts = {});
    ~Services();
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    const std::shared_ptr<controller::CoreBridge>& bridge() const { return bridge_; }

    // The shell's consent and refresh dialogs, installed once at start-up; none (the default, and
    // headless) shows nothing.
    void installCredentialDialogs(std::shared_ptr<CredentialDialogs> dialogs) { dialogs_ = std::move(dialogs); }
    // Who hears of a transcript finding that needs the user (the shell's alert).
    void setOnSecurityAlert(SecurityAlert handler) { onSecurityAlert_ = std::move(handler); }

    // Audit day files. The flush writes the events not yet on disk to today's day file, on a
    // worker: one write in flight, batches in order, a failed batch tried again whole by the next
    // flush. A flush asked for while one runs follows it. With `syncToDisk` it writes everything on
    // the calling thread and forces it to stable storage (done anyway when a critical event is
    // among them), as the last flush before quitting does. An event that leaves the controller's
    // log before it is written is still written.
    void flushAuditLog(bool syncToDisk = false);
    void purgeStaleAuditLogs();  // day files older than 7 days, and the legacy single file
    // The number of the newest event on disk (AuditLog::appendedCount's count); whether a flush runs.
    std::uint64_t auditWrittenThrough() const;
    bool auditFlushInFlight() const;

    // What a terminal's shell reported through OSC 7, as the emulator gave it ("file://HOST/path").
    // A report from another host (a shell over ssh) or one that is no file address is dropped;
    // otherwise the directory is stored (CoreBridge::updatePanelCwd), and a sensitive place is
    // recorded in the audit log on every report, since each is a separate visit.
    void directoryReported(const std::string& workspaceId, const std::string& panelId, const std::string& uri);

    // Reads the workspaces' transcripts on a worker, logs the new records on the main loop, then
    // calls `completion` there (not at all when these services are gone by then).
    void scanSessionPromptsAsync(std::function<void()> completion);

    // The agent in each terminal's foreground, from one read of /proc, stored through
    // CoreBridge::setPanelAgents.
    void updatePanelAgents(const std::vector<TerminalProcesses>& shells);
    // The same with /proc read on a worker, as the metadata tick does it: the read takes
    // milliseconds, a read of every process's state. `stored` runs on the main loop once the
    // agents are stored, also when there is no shell (not at all when these services are gone by
    // then). An update asked for while one runs waits for it and stores nothing of its own.
    void updatePanelAgentsAsync(std::vector<TerminalProcesses> shells, std::function<void()> stored);

    // Usage and cost: a refresh scans on a worker; one asked for while another runs follows it
    // with the directories of that moment. Only a changed cache is signalled.
    void refreshCostCacheAsync();

    // Plan limits: their store, read by the status bar and the token panel.
    const controller::PlanLimits& planLimits() const { return planLimits_; }
    // The metadata tick's part: with consent and a record older than the cache's lifetime, a
    // refresh starts; never waits.
    void refreshPlanLimitsWhenStale();
    // One refresh runs at a time; each completion runs on the main loop once the record is stored.
    // A refresh that finds no credentials empties the cache, so the answer becomes "Unknown".
    void refreshTokenLimitsAsync(std::function<void()> completion);
    // Consent to read the agent's credentials, answered through `completion` on the main loop
    // (at once when it is known). Credentials found in their file or by the security tool (read on
    // a worker, kept nowhere) consent without asking; else the shell's dialog asks, when one is
    // installed. No credentials file and no security tool: false at once.
    void requestKeychainConsent(std::function<void(bool consented)> completion);
    // Tells the user the stored credentials stopped working (the shell's dialog, when installed);
    // once it is closed, consent is withdrawn, the limits cache emptied and the failure count reset,
    // then `completion` runs. The credentials stay stale.
    void promptCredentialsRefresh(std::function<void()> completion);

    // The shell of a workspace confined: none when the workspace is not sandboxed; the failure when
    // it is and no launcher can confine it, so that the caller starts no shell at all. For an
    // enabled policy, the core facade's answer when it gives one, unchanged; else
    // kessa-sandbox-exec with the profile on its command line:
    //   launcher -p PROFILE -- SHELL -l   with KESSA_SANDBOX=1 and KESSA_SANDBOX_ROOT=root added.
    // When no launcher is found, appends a "SandboxUnavailable" alert event and returns the failure.
    SandboxCommandResult sandboxGetCommand(const std::string& workspaceId, const std::string& shell);

private:
    Services(std::shared_ptr<controller::CoreBridge> bridge, Parts parts);

    // The controller's new events, copied into the backlog as they are announced.
    void takeNewAuditEvents();
    void finishAuditFlush(const AuditWriteOutcome& outcome, bool atExit);
    // `scan` holds the record's findings and redacted text, worked out on the scan's worker;
    // `folder` counts the scan's repeated findings.
    void logPromptRecord(const PromptRecord& record, const PromptRecordScan& scan, const std::string& workspaceId,
                         FindingFolder& folder);
    // Transcript records are logged once: true the first time `uuid` is seen. The newest
    // kMaxSeenPromptIds are remembered; forgetting only the oldest keeps old records from being
    // logged again.
    bool firstSightingOfPrompt(const std::string& uuid);
    // The main-loop half of the limits refresh.
    void applyTokenLimitsFetch(const TokenLimitsFetch& fetch);

    static constexpr std::size_t kMaxSeenPromptIds = 10'000;

    controller::MainThread mainThread_{"oversight::Services"};
    const std::shared_ptr<controller::CoreBridge> bridge_;
    const ToolPaths tools_;
    controller::PlanLimits planLimits_;
    SecurityAlert onSecurityAlert_;

    std::unique_ptr<AuditBacklog> backlog_;  // events not yet on disk
    std::shared_ptr<AuditWriter> writer_;    // the day files' one writer, shared with its worker
    std::uint64_t takenThrough_ = 0;         // the newest event copied into it
    sigc::connection auditEvents_;
    std::shared_ptr<PromptScanState> promptScanState_;  // the transcript cursors, kept between scans
    std::set<std::string> seenPromptIds_;
    std::deque<std::string> seenPromptOrder_;  // the same ids, oldest first
    std::shared_ptr<DirectoryReportFolder> directoryReports_;  // made at the first sensitive report
    // Those waiting for the agents' update that runs; empty while none runs.
    std::vector<std::function<void()>> agentsStored_;
    bool costRefreshRunning_ = false;
    bool costRefreshPending_ = false;  // asked for while one ran

    bool unconsentedLogged_ = false;  // said once per spell without consent, not at every tick
    bool noCredentialsLogged_ = false;  // likewise for a spell without credentials anywhere
    bool consentDeclined_ = false;    // "Not Now" holds for the rest of the run: the window is not shown again
    // The subscription last logged as found: said again only when it changes, not at every fetch.
    std::optional<std::string> loggedSubscription_;
    std::shared_ptr<CredentialDialogs> dialogs_;
};

}  // namespace kessa::app::oversight
