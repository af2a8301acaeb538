#pragma once
// QueueRunner: runs the agent queue's entries one at a time as headless tasks of the coding
// agent (`claude --print --dangerously-skip-permissions --output-format json`), the prompt on
// its standard input, its output kept in the plan folder. Each run's folders are made for it
// beneath the home folder, never through a link, and held open (queue_task_files.hpp). A task
// starts from processNextQueueEntry() or from the poll, which OversightTimers runs every 2 s; the
// poll also reaps it, stops one whose entry was cancelled or that ran past its time limit, and
// removes stale finished entries.
//
// Under an enabled queue sandbox policy the task runs under kessa-sandbox-exec with the policy's
// profile; without a launcher it does not start at all. A worker feeds the prompt and drains
// both streams into the log files; once it is done and the task is reaped, the model the task
// used and the findings of the output scan are recorded on the main loop. Main-thread state.
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <glibmm/main.h>
#include <sys/types.h>

#include "kessa/app/controller/records.hpp"
#include "kessa/app/oversight/queue_task_files.hpp"
#include "kessa/base/fd.hpp"

namespace kessa::app::controller {
class CoreBridge;
}

namespace kessa::app::oversight {

class QueueRunner : public std::enable_shared_from_this<QueueRunner> {
public:
    static std::shared_ptr<QueueRunner> create(std::shared_ptr<controller::CoreBridge> bridge);
    ~QueueRunner();
    QueueRunner(const QueueRunner&) = delete;
    QueueRunner& operator=(const QueueRunner&) = delete;

    // Starts the first queued entry, in list order; nothing while a task runs or none is queued.
    void processNextQueueEntry();
    // Reaps an ended task, removes finished entries older than 5 s, then starts the next entry
    // when the queue mode is "automatic" or processingAllQueued is set (a manual mode clears
    // the flag after that check). An entry paused anywhere starts nothing.
    void pollQueueProcess();

    // At quitting, from OversightTimers::stop before the last session save: ends a running task
    // as a cancel does (within 5 s) and runs its end path, so that no agent runs on unobserved;
    // the output of an ended task is recorded before it returns when its reader is done within
    // 5 s more.
    void shutdown();

    // Set by the queue panel's "Process All" before it calls processNextQueueEntry().
    bool processingAllQueued = false;

    bool isRunning() const { return runningQueueProcess_.has_value(); }
    // No task runs and every ended task's output has been recorded.
    bool isIdle() const { return !runningQueueProcess_ && awaitingOutput_.empty(); }
    const std::optional<std::string>& runningQueueEntryId() const { return runningQueueEntryId_; }

    // The agent program: the first executable "claude" on the search path, then in the folders
    // installers use (commandFolders), as the start-up probe looks; none: not installed.
    static std::optional<std::filesystem::path> findAgentProgram(const std::filesystem::path& home);

private:
    // Where the worker leaves a task's output for the main loop, which takes it once the task
    // is reaped too; shutdown waits on it.
    struct OutputSlot;
    struct RunningTask {
        std::uint64_t number = 0;  // counts the tasks of this runner; an entry may run twice
        pid_t pid = -1;
        bool sandboxed = false;
        std::shared_ptr<const base::Fd> planFolder;  // held since it was made
        std::chrono::steady_clock::time_point startedAt;
        bool stopping = false;  // SIGTERM sent to its group
        std::shared_ptr<OutputSlot> output;
    };
    // The running task reaped with a failure whose reason its worker is still reading.
    struct ReapedFailure {
        int status = 0;
        std::chrono::steady_clock::time_point at;
    };
    // What the worker made of a task's output.
    struct TaskOutput {
        std::optional<std::string> model;
        std::vector<controller::AuditEventInfoDTO> findings;
        std::optional<std::string> failureReason;  // the agent's own sentence, should the task fail
    };

    explicit QueueRunner(std::shared_ptr<controller::CoreBridge> bridge);
    void launchFailed(const std::string& entryId, const std::string& error);
    void watchRunningTask();
    void stopRunningTask();
    // Whether a task reaped with `status` can be finished now: a failure waits for its worker
    // (which ends within kGrace of the task) to have read why, as long as that takes.
    bool readyToFinish(int status);
    void finishRunningTask(int status);
    void outputReady(std::uint64_t taskNumber);
    // The layers of the sandboxes of tasks whose entries are gone removed, on a worker, whenever
    // the entries listed have changed since the last time.
    void forgetGoneTasksLayers();
    void recordOutput(const std::string& entryId, TaskOutput output);

    std::shared_ptr<controller::CoreBridge> bridge_;
    std::optional<RunningTask> runningQueueProcess_;
    std::optional<std::string> runningQueueEntryId_;
    std::optional<ReapedFailure> reapedFailure_;
    std::uint64_t tasksStarted_ = 0;
    // Reaped tasks whose worker still reads, by task number.
    std::map<std::uint64_t, std::pair<std::string, std::shared_ptr<OutputSlot>>> awaitingOutput_;
    // The folders made for each listed entry that ran: a retry runs in them again.
    std::map<std::string, TaskFolderIdentities> madeFolders_;
    // The entries listed when their tasks' layers were last looked at; whether a look is under way.
    std::optional<std::set<std::string>> layersLookedFor_;
    bool lookingAtLayers_ = false;
    sigc::connection killTimer_;
};

}  // namespace kessa::app::oversight
