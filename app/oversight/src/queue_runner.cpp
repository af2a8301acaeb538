#include "kessa/app/oversight/queue_runner.hpp"

#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/controller/program_confinement.hpp"
#include "kessa/app/controller/stamps.hpp"
#include "kessa/app/oversight/command_search.hpp"
#include "kessa/app/oversight/confined_launch.hpp"
#include "kessa/app/oversight/queue_failure_reason.hpp"
#include "kessa/app/oversight/queue_output_model.hpp"
#include "kessa/app/oversight/queue_output_scanner.hpp"
#include "kessa/app/oversight/queue_task_files.hpp"
#include "kessa/base/environment.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/graphemes.hpp"
#include "kessa/base/join.hpp"
#include "kessa/base/path_within.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/base/proc.hpp"
#include "kessa/base/process.hpp"
#include "kessa/base/utf8.hpp"
#include "kessa/core/sandbox_launcher.hpp"
#include "kessa/sandbox/layers.hpp"

namespace kessa::app::oversight {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using controller::AuditSeverityDTO;
using controller::QueueEntryStatusDTO;
using controller::logInfo;
using controller::logWarning;
using Clock = std::chrono::steady_clock;

constexpr std::array<std::string_view, 4> kAgentArguments{"--print", "--dangerously-skip-permissions",
                                                          "--output-format", "json"};
constexpr std::size_t kPreviewCharacters = 200;
constexpr std::size_t kShortIdCharacters = 8;
constexpr double kStaleEntrySeconds = 5;
// A stopped task gets this long to end on SIGTERM before its group gets SIGKILL; a reader whose
// task has exited waits this long for a leftover process that still holds a pipe.
constexpr auto kGrace = 5s;
// What the started event says of the confinement: the queue's own sandbox, or the one a task gets
// because a workspace is sandboxed while the queue's is off.
std::string startedDescription(const controller::CoreBridge& bridge, bool sandboxed) {
    if (!sandboxed) return "Queue task started";
    const auto& queue = bridge.sandboxPolicies().queuePolicy();
    return queue && queue->enabled ? "Queue task started (queue sandbox)"
                                   : "Queue task started (sandboxed while a workspace is sandboxed)";
}

// A reason ends the notification's sentence; one that ends in its own stop keeps it.
std::string asSentence(const std::string& text) {
    return text.ends_with('.') || text.ends_with('!') || text.ends_with('?') || text.ends_with("\u2026") ? text
                                                                                                          : text + ".";
}

// What exec would answer for `program` (an absolute path) or its script interpreter, in the words
// of a failed spawn. Through the reaper an exec failure shows only as an exit status, so the
// ordinary ones are found here first.
std::optional<std::string> cannotStart(const std::string& program) {
    auto failed = [&](int error) { return "cannot start " + program + ": " + std::strerror(error); };
    if (::access(program.c_str(), X_OK) != 0) return failed(errno);
    char bytes[256];
    const base::Fd file(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
    const ssize_t n = file.get() < 0 ? -1 : ::read(file.get(), bytes, sizeof bytes);
    const std::string_view head(bytes, static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (!head.starts_with("#!")) return std::nullopt;
    const std::string line(head.substr(2, head.find('\n') - 2));
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return failed(ENOEXEC);
    const std::string interpreter = line.substr(start, line.find_first_of(" \t", start) - start);
    if (::access(interpreter.c_str(), X_OK) != 0) return failed(errno);
    return std::nullopt;
}

// `signal` to the task's group and to every process beneath the task, so that children in
// groups or sessions of their own get it too; whether any process beneath was left.
bool signalTask(pid_t pid, int signal) {
    const auto below = base::proc::descendant_pids(static_cast<std::uint32_t>(pid));
    for (auto child : below) ::kill(static_cast<pid_t>(child), signal);
    ::kill(-pid, signal);
    return !below.empty();
}

// Ends the task and everything beneath it, now, and collects it.
base::ExitStatus killTask(pid_t pid) {
    std::optional<base::ExitStatus> end;
    while (signalTask(pid, SIGKILL) || !(end = base::reap_child(pid, false))) std::this_thread::sleep_for(10ms);
    return *end;
}
// Whether the task could chdir into `folder`; the reason when not.
base::Result<void, std::string> enterableFolder(const fs::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return base::Err(std::string(std::strerror(errno)));
    if (!S_ISDIR(st.st_mode)) return base::Err(std::string(std::strerror(ENOTDIR)));
    if (::access(folder.c_str(), X_OK) != 0) return base::Err(std::string(std::strerror(errno)));
    return {};
}

// A log of the run in its plan folder, opened to append (`flags` added): never through a link, and
// only a regular file of one name, as a hard link planted there would be someone else's file.
base::Fd openLog(int planFolder, const char* name, int flags = 0) {
    base::Fd fd(::openat(planFolder, name,
                         O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags, 0600));
    struct stat st {};
    if (fd.valid() && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1)) fd.reset();
    return fd;
}

// Keeps at most the stream cap of what `sink` is given; the rest is dropped.
void writeCapped(int fd, std::size_t& kept, std::string_view bytes) {
    bytes = bytes.substr(0, kTaskStreamCap - std::min(kTaskStreamCap, kept));
    kept += bytes.size();
    while (fd >= 0 && !bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a full disk loses the log, never the task
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void appendLine(int planFolder, const char* name, const std::string& line) {
    base::Fd fd = openLog(planFolder, name);
    std::size_t ignored = 0;
    writeCapped(fd.get(), ignored, line + "\n");
}

// The reader's part of a task, on a worker: the prompt goes in, both streams go to their logs
// as they come, until both have ended or, once the task has exited, kGrace has passed.
struct TaskStreams {
    base::ChildProcess child;
    base::Fd exited;  // the task's pidfd, readable once it has exited; -1 when the kernel has none
    base::Fd outputLog;
    std::shared_ptr<const base::Fd> planFolder;
    std::string prompt;

    void drain() {
        std::size_t outputKept = 0, errorKept = 0;
        base::Fd errorLog;
        const base::StreamSinks sinks{
            [&](std::string_view bytes) { writeCapped(outputLog.get(), outputKept, bytes); },
            [&](std::string_view bytes) {
                if (errorLog.get() < 0 && errorKept == 0) errorLog = openLog(planFolder->get(), "stderr.log");
                writeCapped(errorLog.get(), errorKept, bytes);
            }};
        std::string_view input = prompt;
        if (base::pump_streams(child, input, sinks, std::nullopt, exited.get()) == base::PumpEnd::woken)
            base::pump_streams(child, input, sinks, Clock::now() + kGrace);
        for (base::Fd* pipe : {&child.input, &child.output, &child.error}) *pipe = base::Fd();
        outputLog = base::Fd();
    }
};

}  // namespace

struct QueueRunner::OutputSlot {
    void put(TaskOutput made) {
        {
            std::lock_guard lock(mutex);
            output = std::move(made);
        }
        filled.notify_all();
    }
    // The output once the worker has left it, waiting until `until` at most; taking empties the slot.
    std::optional<TaskOutput> take(std::optional<Clock::time_point> until = std::nullopt) {
        std::unique_lock lock(mutex);
        if (until) filled.wait_until(lock, *until, [&] { return output.has_value(); });
        return std::exchange(output, std::nullopt);
    }
    bool ready(std::optional<Clock::time_point> until = std::nullopt) {
        std::unique_lock lock(mutex);
        if (until) filled.wait_until(lock, *until, [&] { return output.has_value(); });
        return output.has_value();
    }

    std::mutex mutex;
    std::condition_variable filled;
    std::optional<TaskOutput> output;
};

std::shared_ptr<QueueRunner> QueueRunner::create(std::shared_ptr<controller::CoreBridge> bridge) {
    return std::shared_ptr<QueueRunner>(new QueueRunner(std::move(bridge)));
}

QueueRunner::QueueRunner(std::shared_ptr<controller::CoreBridge> bridge) : bridge_(std::move(bridge)) {}

QueueRunner::~QueueRunner() {
    killTimer_.disconnect();
    // Without shutdown() first, the task is at least not left running with nobody to reap it.
    if (runningQueueProcess_) killTask(runningQueueProcess_->pid);
}

std::optional<fs::path> QueueRunner::findAgentProgram(const fs::path& home) {
    return findExecutable(commandFolders(home, processSearchPath()), "claude");
}

void QueueRunner::processNextQueueEntry() {
    if (runningQueueProcess_) return;
    const auto& entries = bridge_->queue().entries();
    auto next = std::find_if(entries.begin(), entries.end(),
                             [](const auto& e) { return e.status == QueueEntryStatusDTO::queued; });
    if (next == entries.end()) return;
    const controller::QueueEntryInfoDTO entry = *next;  // the list changes below

    const fs::path home = base::paths::home_or_fallback();
    const fs::path taskFolder = queueTaskFolder(home, entry.id);
    // An entry no longer listed runs no more: what was made for it is not taken again.
    std::erase_if(madeFolders_, [&](const auto& made) { return !bridge_->queue().find(made.first); });
    const auto earlier = madeFolders_.find(entry.id);
    auto folders = makeTaskFolders(home, entry.id, earlier == madeFolders_.end() ? nullptr : &earlier->second);
    if (!folders) return launchFailed(entry.id, folders.error());
    madeFolders_.insert_or_assign(entry.id, folders->identities);
    // A failure here costs only the copy on disk: the prompt still reaches the task.
    (void)base::write_file_atomic_beneath(folders->task.get(), "prompt.md", entry.content);

    runningQueueEntryId_ = entry.id;
    bridge_->queueUpdateStatus(entry.id, QueueEntryStatusDTO::running, std::nullopt);

    const auto agent = findAgentProgram(home);
    auto policy =
        taskPolicy(bridge_->sandboxPolicies(), bridge_->configuration(), taskFolder, folders->identities.task);
    const bool sandboxed = policy.has_value();
    const fs::path cwd = sandboxed && !policy->rootDir.empty() ? fs::path(policy->rootDir) : taskFolder;
    // The task starts in a folder held since it was made (its own, or the one of every task's
    // folder), never where its path leads now: a confined process may have re-pointed it.
    const auto same = [](const fs::path& a, const fs::path& b) {
        return base::lies_within(a, b) && base::lies_within(b, a);
    };
    int startFolder = -1;
    if (same(cwd, taskFolder)) {
        startFolder = folders->task.get();
    } else if (same(cwd, taskFolder.parent_path())) {
        startFolder = folders->tasks.get();
        if (policy->rootIdentity.empty()) policy->rootIdentity = heldFolderIdentity(startFolder);
    }

    std::vector<std::string> argv;
    // The child learns the control socket from its own environment: ours is never written to.
    base::EnvironmentAdditions variables{{"KESSA_QUEUE_ENTRY_ID", entry.id},
                                         {"KESSA_SOCKET_PATH", bridge_->ipcSocketPath()}};
    std::vector<std::string> program{agent ? agent->string() : std::string("claude")};
    program.insert(program.end(), kAgentArguments.begin(), kAgentArguments.end());
    std::optional<core::SandboxLaunchCommand> confinedBy;
    if (sandboxed) {
        // Never unconfined: without a launcher the task does not start.
        auto launch = confinedLaunch(*policy, program, bridge_->sandboxLauncherSearch());
        if (!launch) return launchFailed(entry.id, launch.error().reason);
        argv = {launch->executable};
        argv.insert(argv.end(), launch->args.begin(), launch->args.end());
        // A task is also told of strict enforcement; a shell is not.
        if (policy->enforcement == controller::EnforcementLevelDTO::strict)
            launch->extra_env.push_back(std::string(core::sandbox_env::kStrict) + "=1");
        confinedBy = std::move(*launch);
    } else if (agent) {
        argv = program;
    } else {
        argv = {"/usr/bin/env"};
        argv.insert(argv.end(), program.begin(), program.end());
    }

    bridge_->appendAuditEvent(controller::makeAuditEvent(
        "QueueTaskStarted", AuditSeverityDTO::info, entry.workspaceId.value_or(""), std::nullopt,
        startedDescription(*bridge_, sandboxed),
        {{"entry_id", entry.id},
         {"command", base::join(argv, " ")},
         {"sandboxed", sandboxed ? "true" : "false"},
         {"cwd", cwd.string()},
         {"content_preview", std::string(base::first_graphemes(entry.content, kPreviewCharacters))}}));

    // "stderr.log" appears only when this run writes to its standard error. What an earlier run of
    // the entry left in its folder goes (its own folder: a name there is removed, never followed).
    const auto planFolder = std::make_shared<const base::Fd>(std::move(folders->plan));
    for (const char* log : {"output.log", "stderr.log"}) ::unlinkat(planFolder->get(), log, 0);
    base::ProcessOptions spawnOptions;
    // A confined task is told of no display, bus or multiplexer, whatever the application's
    // environment holds; the multiplexers' folders stay, for the launcher to hide.
    // A task outside the sandbox gets the session's own runtime folder back where the application
    // runs on one of its own (for its web pages); the launcher hides both from a confined one.
    const std::string userRuntimeName(core::sandbox_env::kUserRuntimeDir);
    std::vector<std::string_view> removed;
    if (const char* userRuntime = std::getenv(userRuntimeName.c_str()); userRuntime && !sandboxed) {
        removed.push_back(core::sandbox_env::kUserRuntimeDir);
        if (*userRuntime) variables.emplace_back("XDG_RUNTIME_DIR", userRuntime);
        else removed.push_back("XDG_RUNTIME_DIR");
    }
    spawnOptions.env = base::environment_with(variables, removed);
    if (confinedBy) spawnOptions.env = controller::confinedEnvironment(std::move(*spawnOptions.env), *confinedBy);
    spawnOptions.cwd = cwd;
    spawnOptions.cwd_folder = startFolder;
    std::vector<std::string> command = argv;
    if (auto reaper = taskReaper()) {
        if (auto error = cannotStart(argv.front())) return launchFailed(entry.id, *error);
        command.insert(command.begin(), reaper->string());
    }
    // A folder that cannot be entered fails the start just as a missing program would; say which.
    if (auto entered = enterableFolder(cwd); startFolder < 0 && !entered)
        return launchFailed(entry.id, "cannot enter the queue working folder " + cwd.string() + ": " + entered.error());
    auto child = base::spawn_process(command, spawnOptions);
    if (!child) return launchFailed(entry.id, child.error());

    logInfo("queue process started for entry " + entry.id);
    const pid_t pid = child->pid;
    // A confined peer in the task sees and cancels this entry alone.
    if (sandboxed) bridge_->registerSandboxedProcess(static_cast<std::uint32_t>(pid), entry.id);
    auto slot = std::make_shared<OutputSlot>();
    runningQueueProcess_ = RunningTask{++tasksStarted_, pid, sandboxed, planFolder, Clock::now(), false, slot};

    auto streams = std::make_shared<TaskStreams>(TaskStreams{
        std::move(*child), base::Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))),
        openLog(planFolder->get(), "output.log", O_EXCL), planFolder, entry.content});
    const std::uint64_t number = runningQueueProcess_->number;
    const std::string id = entry.id;
    controller::runInBackground(
        shared_from_this(),
        [streams, slot, id] {
            streams->drain();
            const auto log = readTaskLog(streams->planFolder->get(), "output.log");
            const auto errors = readTaskLog(streams->planFolder->get(), "stderr.log");
            slot->put(TaskOutput{log ? queueOutputModel(*log) : std::nullopt,
                                 log ? queueOutputFindings(*log, id) : std::vector<controller::AuditEventInfoDTO>{},
                                 queueFailureReason(log.value_or(""), errors.value_or(""))});
            return true;
        },
        [number](QueueRunner& runner, bool) { runner.outputReady(number); });
}

void QueueRunner::launchFailed(const std::string& entryId, const std::string& error) {
    logWarning("failed to start queue process for " + entryId + ": " + error);
    bridge_->queueUpdateStatus(entryId, QueueEntryStatusDTO::failed, error);
    bridge_->appendAuditEvent(controller::makeAuditEvent("QueueTaskFailed", AuditSeverityDTO::alert, "",
                                                         std::nullopt, "Queue task failed to start: " + error,
                                                         {{"entry_id", entryId}}));
    runningQueueProcess_.reset();
    runningQueueEntryId_.reset();
}

void QueueRunner::forgetGoneTasksLayers() {
    std::set<std::string> listed;
    for (const auto& entry : bridge_->queue().entries()) listed.insert(entry.id);
    if (lookingAtLayers_ || layersLookedFor_ == listed) return;
    lookingAtLayers_ = true;
    controller::runInBackground(
        shared_from_this(),
        [listed, state = base::paths::state_dir(), tasks = queueTasksFolder(base::paths::home_or_fallback())] {
            // Named by its real path, as the launcher names it. A few at a time: the rest at the next look.
            std::error_code ec;
            const fs::path sandboxes = fs::weakly_canonical(state, ec) / "kessa/sandbox";
            return sandbox::forget_task_layers(sandboxes, tasks, listed) == 0 ? std::optional(listed) : std::nullopt;
        },
        [](QueueRunner& self, std::optional<std::set<std::string>> done) {
            self.lookingAtLayers_ = false;
            if (done) self.layersLookedFor_ = std::move(*done);
        });
}

void QueueRunner::pollQueueProcess() {
    if (runningQueueProcess_ && runningQueueEntryId_) {
        std::optional<int> status;
        if (reapedFailure_) {
            status = reapedFailure_->status;
        } else {
            const auto end = base::reap_child(runningQueueProcess_->pid, false);
            if (!end) return watchRunningTask();
            status = end->code();
        }
        if (!readyToFinish(*status)) return;
        finishRunningTask(*status);
    }
    bridge_->queueRemoveStale(kStaleEntrySeconds);
    forgetGoneTasksLayers();
    if (runningQueueProcess_) return;

    const auto& entries = bridge_->queue().entries();
    auto hasStatus = [&](std::initializer_list<QueueEntryStatusDTO> statuses) {
        return std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
            return std::find(statuses.begin(), statuses.end(), e.status) != statuses.end();
        });
    };
    if (hasStatus({QueueEntryStatusDTO::pausedTokenLimit, QueueEntryStatusDTO::pausedByUser}) ||
        !hasStatus({QueueEntryStatusDTO::queued})) {
        processingAllQueued = false;
        return;
    }
    const bool automatic = bridge_->configuration().text("queue-mode") == "automatic";
    if (automatic || processingAllQueued) processNextQueueEntry();
    // A manual "Process All" runs one more entry per poll only while the panel keeps asking.
    if (!automatic) processingAllQueued = false;
}

void QueueRunner::watchRunningTask() {
    if (runningQueueProcess_->stopping) return;
    const std::string& id = *runningQueueEntryId_;
    const auto entry = bridge_->queue().find(id);
    if (entry && entry->status == QueueEntryStatusDTO::cancelled) return stopRunningTask();
    const auto limit = std::chrono::seconds(static_cast<long long>(bridge_->configuration().number("queue-task-timeout")));
    if (Clock::now() - runningQueueProcess_->startedAt < limit) return;
    const std::string line = fmt::format("queue task {} ran past its time limit of {} s", id, limit.count());
    logWarning(line);
    appendLine(runningQueueProcess_->planFolder->get(), "stderr.log", "kessa: " + line);
    stopRunningTask();
}

void QueueRunner::stopRunningTask() {
    const pid_t pid = runningQueueProcess_->pid;
    runningQueueProcess_->stopping = true;
    signalTask(pid, SIGTERM);
    std::weak_ptr<QueueRunner> weak = weak_from_this();
    const std::uint64_t number = runningQueueProcess_->number;
    killTimer_ = Glib::signal_timeout().connect(
        [weak, number, pid] {
            auto runner = weak.lock();
            if (runner && runner->runningQueueProcess_ && runner->runningQueueProcess_->number == number)
                signalTask(pid, SIGKILL);
            return false;
        },
        std::chrono::duration_cast<std::chrono::milliseconds>(kGrace).count());
}

bool QueueRunner::readyToFinish(int status) {
    if (status == 0 || runningQueueProcess_->output->ready()) return true;
    if (!reapedFailure_) {
        killTimer_.disconnect();  // reaped: its number is no longer its own
        reapedFailure_ = ReapedFailure{status, Clock::now()};
    }
    // A worker held up past its grace does not hold the queue: the failure goes without its reason.
    return Clock::now() - reapedFailure_->at > kGrace + 1s;
}

void QueueRunner::finishRunningTask(int status) {
    const RunningTask task = *runningQueueProcess_;
    auto output = task.output->take();
    reapedFailure_.reset();
    const std::string id = *runningQueueEntryId_;
    killTimer_.disconnect();
    const bool success = status == 0;
    logInfo(fmt::format("queue process for {} finished, status={}, success={}", id, status, success));
    // A cancelled entry keeps the status, history and event its cancel gave it.
    const auto entry = bridge_->queue().find(id);
    if (!(entry && entry->status == QueueEntryStatusDTO::cancelled)) {
        const std::string id8(base::first_graphemes(id, kShortIdCharacters));
        if (success) {
            bridge_->queueUpdateStatus(id, QueueEntryStatusDTO::completed, std::nullopt);
            bridge_->appendAuditEvent(controller::makeAuditEvent("QueueTaskCompleted", AuditSeverityDTO::info, "",
                                                                 std::nullopt, "Queue task completed",
                                                                 {{"entry_id", id}}));
            bridge_->postNotification("", "Queue task completed", "Task " + id8 + " finished successfully.",
                                      controller::NotifyUrgencyDTO::normal);
        } else {
            // The agent's own sentence, where it gave one, says why.
            const auto reason = output ? output->failureReason : std::nullopt;
            const std::string why = reason ? ": " + *reason : "";
            bridge_->queueUpdateStatus(id, QueueEntryStatusDTO::failed, "Exit code " + std::to_string(status) + why);
            base::json::OrderedJson metadata{{"entry_id", id}, {"exit_code", std::to_string(status)}};
            if (reason) metadata["reason"] = *reason;
            bridge_->appendAuditEvent(controller::makeAuditEvent("QueueTaskFailed", AuditSeverityDTO::warning, "",
                                                                 std::nullopt,
                                                                 fmt::format("Queue task failed (exit {}){}", status, why),
                                                                 metadata));
            bridge_->postNotification("", "Queue task failed",
                                      reason ? fmt::format("Task {} failed (exit {}): {}", id8, status, asSentence(*reason))
                                             : fmt::format("Task {} failed (exit {}).", id8, status),
                                      controller::NotifyUrgencyDTO::critical);
        }
    }
    bridge_->queueEntryFinished(id, success);
    if (task.sandboxed) bridge_->unregisterSandboxedProcess(static_cast<std::uint32_t>(task.pid));
    runningQueueProcess_.reset();
    runningQueueEntryId_.reset();

    if (output)
        recordOutput(id, std::move(*output));
    else
        awaitingOutput_.emplace(task.number, std::pair{id, task.output});
}

// A worker is done; its task may still run, in which case the reap records the output.
void QueueRunner::outputReady(std::uint64_t taskNumber) {
    // A failed task reaped before its worker was done ends now, with its reason.
    if (runningQueueProcess_ && runningQueueProcess_->number == taskNumber && reapedFailure_)
        return finishRunningTask(reapedFailure_->status);
    auto awaiting = awaitingOutput_.extract(taskNumber);
    if (!awaiting) return;
    auto& [id, slot] = awaiting.mapped();
    if (auto output = slot->take()) recordOutput(id, std::move(*output));
}

void QueueRunner::recordOutput(const std::string& entryId, TaskOutput output) {
    if (output.model) {
        logInfo("queue task " + entryId + " used model: " + base::escaped_quote(*output.model));
        bridge_->queueUpdateModel(entryId, *output.model);
    } else {
        logInfo("queue task " + entryId + " \u2014 could not parse model from output log");
    }
    for (auto& event : output.findings) {
        event.timestamp = controller::timestampNow();  // found on the worker, recorded now
        bridge_->appendAuditEvent(std::move(event));
    }
}

void QueueRunner::shutdown() {
    if (runningQueueProcess_) {
        // A task reaped already is signalled no more: its number may be another process's now.
        std::optional<int> status;
        if (reapedFailure_) status = reapedFailure_->status;
        if (!status) {
            const pid_t pid = runningQueueProcess_->pid;
            if (!runningQueueProcess_->stopping) signalTask(pid, SIGTERM);
            const auto deadline = Clock::now() + kGrace;
            std::optional<base::ExitStatus> end;
            while (!(end = base::reap_child(pid, false)) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
            status = (end ? *end : killTask(pid)).code();
        }
        // Its reason is read within kGrace of its end.
        runningQueueProcess_->output->ready(Clock::now() + kGrace + 1s);
        finishRunningTask(*status);
    }
    // The main loop may not turn again: outputs are recorded here while the audit log can still
    // take their findings. A reader held up by a leftover process gives up within kGrace.
    const auto readersDone = Clock::now() + kGrace + 1s;
    for (auto& [number, awaiting] : std::exchange(awaitingOutput_, {})) {
        if (auto output = awaiting.second->take(readersDone)) recordOutput(awaiting.first, std::move(*output));
    }
}

}  // namespace kessa::app::oversight
