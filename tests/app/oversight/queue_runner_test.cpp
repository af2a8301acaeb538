// The agent-queue runner with stub agents (shell scripts at ~/.local/bin/claude) under a real
// main loop: files, statuses, events, notifications, signals, stopping and modes.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "services_fixture.hpp"
#include "fake_agent.hpp"
#include "kessa/app/oversight/launch_profile.hpp"
#include "kessa/app/oversight/oversight_timers.hpp"
#include "kessa/app/oversight/queue_runner.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/json.hpp"
#include "kessa/base/paths.hpp"
#include "kessa/core/sandbox_launcher.hpp"
#include "kessa/sandbox/landlock.hpp"
#include "stderr_capture.hpp"
#include "verbose_logs.hpp"

namespace controller_test {
namespace {
namespace fs = std::filesystem;
using kessa::app::oversight::OversightTimers;
using kessa::app::oversight::QueueRunner;
using namespace std::chrono_literals;

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

std::string readAll(const fs::path& p) {
    auto bytes = kessa::base::read_file(p);
    return bytes ? *bytes : std::string("<unreadable>");
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

class QueueRunnerTest : public ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        runner = QueueRunner::create(bridge);
    }
    void TearDown() override { runner.reset(); }

    // Installs the stub agent: a shell script with this body.
    fs::path stub(const std::string& body) { return testing_support::writeFakeAgent(H() / ".local" / "bin", body); }
    std::string submit(const std::string& prompt = "do the thing") {
        std::string id;
        onMainLoop([&] { id = bridge->queueSubmit(prompt, std::nullopt, 0); });
        return id;
    }
    // Polls on the main loop, as the application's timers do but faster, until `done`.
    void pollUntil(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
        OversightTimers::Hooks hooks;
        hooks.queuePoll = [&] { runner->pollQueueProcess(); };
        OversightTimers timers(services, OversightTimers::Metadata::leftToShell, hooks, {1h, 1h, 50ms});
        timers.start();
        runLoopUntil(done, limit);
    }
    void runToIdle(const std::string& id, std::chrono::seconds limit = 30s) {
        pollUntil(
            [&] {
                const auto entry = bridge->queue().find(id);
                return runner->isIdle() && (!entry || entry->status != QueueEntryStatusDTO::queued);
            },
            limit);
    }
    fs::path plan(const std::string& id) const { return H() / "kessa" / "plans" / id; }
    fs::path task(const std::string& id) const { return H() / "kessa-tasks" / id; }
    const AuditEventInfoDTO* lastEvent(const std::string& type) const {
        const auto& events = bridge->auditLog().events();
        for (auto e = events.rbegin(); e != events.rend(); ++e)
            if (e->eventType == type) return &*e;
        return nullptr;
    }
    std::vector<kessa::base::json::Json> history() const {
        bridge->waitForQueueHistory();
        std::vector<kessa::base::json::Json> records;
        const auto text = readAll(kessa::base::paths::app_support_dir() / "kessa" / "queue_history.json");
        auto parsed = nlohmann::json::parse(text, nullptr, false);
        if (parsed.is_array())
            for (auto& r : parsed) records.push_back(r);
        return records;
    }

    // The home folder of the test: HOME as the runner reads it.
    fs::path H() const { return kessa::base::paths::home_or_fallback(); }

    std::shared_ptr<QueueRunner> runner;
};

}  // namespace

TEST_F(QueueRunnerTest, SuccessfulTaskLeavesItsFilesStatusesEventsAndModel) {
    const testing_support::VerboseLogs verbose;  // the task's progress lines are info
    stub(R"(cat > "$HOME/prompt-seen"; pwd > "$HOME/cwd"; echo "$KESSA_QUEUE_ENTRY_ID" > "$HOME/entry"
printf '{"model":"m1","result":"ok"}')");
    std::string id;
    const std::string lines = testing_support::stderrOf([&] {
        id = submit("héllo prompt");
        runToIdle(id);
    });

    EXPECT_EQ(readAll(H() / "prompt-seen"), "héllo prompt");
    EXPECT_EQ(readAll(task(id) / "prompt.md"), "héllo prompt");
    EXPECT_EQ(modeOf(task(id) / "prompt.md"), 0600u);
    for (const auto& folder : {H() / "kessa-tasks", task(id), H() / "kessa", plan(id)})
        EXPECT_EQ(modeOf(folder), 0700u) << folder;
    EXPECT_EQ(readAll(plan(id) / "output.log"), R"({"model":"m1","result":"ok"})");
    EXPECT_EQ(modeOf(plan(id) / "output.log"), 0600u);
    EXPECT_FALSE(fs::exists(plan(id) / "stderr.log"));
    EXPECT_EQ(readAll(H() / "cwd"), task(id).string() + "\n");
    EXPECT_EQ(readAll(H() / "entry"), id + "\n");

    const auto entry = bridge->queue().find(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->status, QueueEntryStatusDTO::completed);
    EXPECT_EQ(entry->model, "m1");
    EXPECT_FALSE(entry->error);
    std::vector<std::string> types;
    for (const auto& t : eventTypes())
        if (t.starts_with("Queue")) types.push_back(t);
    EXPECT_EQ(types, (std::vector<std::string>{"QueueTaskSubmitted", "QueueTaskStarted", "QueueTaskCompleted",
                                               "QueueModelSelected"}));
    const auto* started = lastEvent("QueueTaskStarted");
    EXPECT_EQ(started->description, "Queue task started");
    EXPECT_EQ(started->metadataJson,
              R"({"entry_id":")" + id + R"(","command":")" + (H() / ".local/bin/claude").string() +
                  R"( --print --dangerously-skip-permissions --output-format json","sandboxed":"false","cwd":")" +
                  task(id).string() + R"(","content_preview":"héllo prompt"})");
    EXPECT_EQ(lastEvent("QueueTaskCompleted")->metadataJson, R"({"entry_id":")" + id + R"("})");

    const auto records = history();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["status"], "completed");
    EXPECT_FALSE(records[0].contains("model"));  // the model arrives after the record

    ASSERT_FALSE(bridge->notifications().list().empty());
    const auto& note = bridge->notifications().list().front();
    EXPECT_EQ(note.title, "Queue task completed");
    EXPECT_EQ(note.body, "Task " + id.substr(0, 8) + " finished successfully.");
    EXPECT_EQ(note.urgency, NotifyUrgencyDTO::normal);
    const auto texts = callTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "queueEntryCompleted " + id + " true"), texts.end());

    EXPECT_NE(lines.find("kessa: queue process started for entry " + id + "\n"), std::string::npos);
    EXPECT_NE(lines.find("kessa: queue process for " + id + " finished, status=0, success=true\n"),
              std::string::npos);
    EXPECT_NE(lines.find("kessa: queue task " + id + " used model: \"m1\"\n"), std::string::npos);
}

TEST_F(QueueRunnerTest, ARunningTaskTouchesNeitherTheWorkspaceListNorThePanes) {
    stub(R"(cat > /dev/null; printf '{"model":"m1","result":"ok"}')");
    SignalLog signals(*bridge);
    const std::string id = submit();
    runToIdle(id);
    ASSERT_EQ(bridge->queue().find(id)->status, QueueEntryStatusDTO::completed);
    EXPECT_EQ(signals.count("workspaceList"), 0u);
    EXPECT_EQ(signals.count("paneLayout"), 0u);
    EXPECT_EQ(signals.count("activeWorkspace"), 0u);
    EXPECT_GE(signals.count("queue"), 3u) << "submitted, running, completed";
    EXPECT_EQ(signals.count("queueEntryCompleted " + id + " true"), 1u);
    EXPECT_EQ(signals.count("notificationReceived"), 1u) << "the finished task's notice";
    // Every subscriber hears of it once.
    const auto texts = callTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "queueEntryCompleted " + id + " true"), 1);
}

TEST_F(QueueRunnerTest, EndingsByStatusAndStream) {
    struct Case {
        std::string name, script;
        QueueEntryStatusDTO status;
        std::optional<std::string> error;
        std::string output;
        std::optional<std::size_t> stderrBytes;  // none: no "stderr.log"
    };
    const std::vector<Case> cases{
        {"exit 3", "echo partial; echo why >&2; exit 3", QueueEntryStatusDTO::failed, "Exit code 3: why", "partial\n", 4},
        {"floods standard error first", "head -c 1048576 /dev/zero >&2; echo '{\"model\":7}'",
         QueueEntryStatusDTO::completed, std::nullopt, "{\"model\":7}\n", 1048576},
        {"quiet", "cat >/dev/null", QueueEntryStatusDTO::completed, std::nullopt, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        stub(c.script);
        const std::string id = submit();
        runToIdle(id);
        const auto entry = bridge->queue().find(id);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->status, c.status);
        EXPECT_EQ(entry->error, c.error);
        EXPECT_FALSE(entry->model);  // a number is no model
        EXPECT_EQ(readAll(plan(id) / "output.log"), c.output);
        if (c.stderrBytes)
            EXPECT_EQ(fs::file_size(plan(id) / "stderr.log"), *c.stderrBytes);
        else
            EXPECT_FALSE(fs::exists(plan(id) / "stderr.log"));
        if (c.status == QueueEntryStatusDTO::failed) {
            const auto* failed = lastEvent("QueueTaskFailed");
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->description, "Queue task failed (exit 3): why");
            EXPECT_EQ(failed->severity, AuditSeverityDTO::warning);
            EXPECT_EQ(failed->metadataJson, R"({"entry_id":")" + id + R"(","exit_code":"3","reason":"why"})");
            EXPECT_EQ(bridge->notifications().list().front().title, "Queue task failed");
            EXPECT_EQ(bridge->notifications().list().front().body, "Task " + id.substr(0, 8) + " failed (exit 3): why.");
            EXPECT_EQ(bridge->notifications().list().front().urgency, NotifyUrgencyDTO::critical);
        }
    }
}

// claude not logged in says so only in the JSON object it ends its output with (captured from the
// real agent), exits 1 and leaves standard error empty; a task that says nothing fails as before.
TEST_F(QueueRunnerTest, AFailedTaskSaysWhyInTheAgentsWords) {
    struct Case {
        std::string name, script, error, event, body;
    };
    const std::string sentence = "Not logged in \u00b7 Please run /login";
    const std::vector<Case> cases{
        {"claude not logged in", "cat >/dev/null; cat '" KESSA_OVERSIGHT_TEST_DATA "/claude-not-logged-in.json'; exit 1",
         "Exit code 1: " + sentence, "Queue task failed (exit 1): " + sentence, "failed (exit 1): " + sentence + "."},
        // Its reader is still at the scan of the output when the task is reaped.
        {"a long output", "cat >/dev/null; head -c 8000000 /dev/zero | tr '\\0' x; echo; echo '{\"is_error\":true,\"result\":\"late words\"}'; exit 4",
         "Exit code 4: late words", "Queue task failed (exit 4): late words", "failed (exit 4): late words."},
        {"nothing said", "cat >/dev/null; exit 6", "Exit code 6", "Queue task failed (exit 6)", "failed (exit 6)."},
        {"standard error only", "printf 'working\\nAPI Error: cannot reach the server\\n\\n' >&2; exit 2",
         "Exit code 2: API Error: cannot reach the server", "Queue task failed (exit 2): API Error: cannot reach the server",
         "failed (exit 2): API Error: cannot reach the server."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        stub(c.script);
        const std::string id = submit();
        runToIdle(id);
        EXPECT_EQ(bridge->queue().find(id)->error, c.error);
        ASSERT_TRUE(lastEvent("QueueTaskFailed"));
        EXPECT_EQ(lastEvent("QueueTaskFailed")->description, c.event);
        ASSERT_FALSE(bridge->notifications().list().empty());
        EXPECT_EQ(bridge->notifications().list().front().body, "Task " + id.substr(0, 8) + " " + c.body);
        const auto records = history();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.back().at("id"), id);
        EXPECT_EQ(records.back().at("error"), c.error);
    }
}

TEST_F(QueueRunnerTest, LaunchFailureFailsTheEntryAndTheNextOneRuns) {
    stub("");
    testing_support::write_file(H() / ".local/bin/claude", "#!/nonexistent/interpreter\n");
    const std::string first = submit();
    const std::string second = submit();
    onMainLoop([&] { runner->processNextQueueEntry(); });
    const std::string error = "cannot start " + (H() / ".local/bin/claude").string() +
                              ": No such file or directory";
    EXPECT_FALSE(runner->isRunning());
    EXPECT_EQ(bridge->queue().find(first)->status, QueueEntryStatusDTO::failed);
    EXPECT_EQ(bridge->queue().find(first)->error, error);
    const auto* failed = lastEvent("QueueTaskFailed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->severity, AuditSeverityDTO::alert);
    EXPECT_EQ(failed->description, "Queue task failed to start: " + error);
    EXPECT_TRUE(bridge->notifications().list().empty());
    stub("exit 0");
    runToIdle(second);
    EXPECT_EQ(bridge->queue().find(second)->status, QueueEntryStatusDTO::completed);
}

// A retried entry runs again in the folders made for it, the earlier run's logs replaced; another
// folder put in the place of one meanwhile is refused as anything already there is.
TEST_F(QueueRunnerTest, ARetryRunsInTheEntrysOwnFoldersOnly) {
    stub("cat > /dev/null; echo run >> runs; echo out $(wc -l < runs); echo err >&2; exit 1");
    const std::string id = submit();
    runToIdle(id);
    ASSERT_EQ(bridge->queue().find(id)->status, QueueEntryStatusDTO::failed);
    onMainLoop([&] { EXPECT_TRUE(bridge->queueRetry(id)); });
    runToIdle(id);
    EXPECT_EQ(bridge->queue().find(id)->status, QueueEntryStatusDTO::failed);
    EXPECT_EQ(readAll(task(id) / "runs"), "run\nrun\n");
    EXPECT_EQ(readAll(plan(id) / "output.log"), "out 2\n");
    EXPECT_EQ(readAll(plan(id) / "stderr.log"), "err\n");

    fs::rename(plan(id), H() / "moved");
    fs::create_directory(plan(id));
    onMainLoop([&] { EXPECT_TRUE(bridge->queueRetry(id)); });
    runToIdle(id);
    EXPECT_EQ(bridge->queue().find(id)->error,
              "the plan folder " + plan(id).string() + " is there already: each task runs in a folder made for it");
    EXPECT_EQ(readAll(task(id) / "runs"), "run\nrun\n");
    EXPECT_TRUE(fs::is_empty(plan(id)));
}

TEST_F(QueueRunnerTest, PausedEntryAndManualModeHoldStarts) {
    stub("exit 0");
    const std::string paused = submit();
    const std::string waiting = submit();
    onMainLoop([&] {
        bridge->queueUpdateStatus(paused, QueueEntryStatusDTO::pausedByUser, std::nullopt);
        runner->processingAllQueued = true;
        runner->pollQueueProcess();
        EXPECT_FALSE(runner->isRunning());
        EXPECT_FALSE(runner->processingAllQueued);

        bridge->queueCancel(paused);
        bridge->setConfigValue("queue-mode", "manual");
        runner->pollQueueProcess();
        EXPECT_FALSE(runner->isRunning());  // manual, and nobody asked
        runner->processingAllQueued = true;
        runner->pollQueueProcess();
        EXPECT_TRUE(runner->isRunning());
        EXPECT_FALSE(runner->processingAllQueued);  // cleared right after the start
    });
    runToIdle(waiting);
    EXPECT_EQ(bridge->queue().find(waiting)->status, QueueEntryStatusDTO::completed);
}

TEST_F(QueueRunnerTest, CancelEndsTheWholeGroupAndKeepsTheCancel) {
    stub(R"(sleep 300 & echo $! > "$HOME/grandchild"; wait)");
    const std::string id = submit();
    pollUntil([&] { return fs::exists(H() / "grandchild") && fs::file_size(H() / "grandchild") > 0; });
    const pid_t grandchild = std::stoi(readAll(H() / "grandchild"));
    onMainLoop([&] { bridge->queueCancel(id); });
    const std::size_t notes = bridge->notifications().list().size();
    runToIdle(id);
    runLoopUntil([&] { return !alive(grandchild); });  // its new parent reaps it
    EXPECT_EQ(bridge->queue().find(id)->status, QueueEntryStatusDTO::cancelled);
    EXPECT_FALSE(lastEvent("QueueTaskCompleted"));
    EXPECT_FALSE(lastEvent("QueueTaskFailed"));
    EXPECT_EQ(bridge->notifications().list().size(), notes);
    EXPECT_TRUE(history().empty());
    const auto texts = callTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "queueEntryCompleted " + id + " false"), texts.end());
}

// A task that leaves children in a session, a process group and a double fork of their own, each
// writing its pid to "pids" in the working folder before the task waits.
constexpr const char* kDetachingTask = R"(setsid sleep 300 & echo $! >> pids
perl -e 'setpgrp(0, 0); exec "sleep", "300"' & echo $! >> pids
(setsid sleep 300 & echo $! >> pids)
wait)";

// Gone, or a zombie left to whoever collects it.
bool ended(pid_t pid) {
    const auto stat = kessa::base::read_file("/proc/" + std::to_string(pid) + "/stat");
    return !stat || stat->find(") Z ") != std::string::npos;
}

std::vector<pid_t> pidsIn(const fs::path& file) {
    std::vector<pid_t> pids;
    std::istringstream in(readAll(file));
    for (pid_t pid; in >> pid;) pids.push_back(pid);
    return pids;
}

// A confined task has a pid namespace of its own, where it wrote its pids: the same processes as
// this process sees them (their "NSpid:" ends with the inner pid; the detaching task's are sleeps).
std::vector<pid_t> hostPids(const std::vector<pid_t>& inner) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto cmdline = kessa::base::read_file(entry.path() / "cmdline");
        const auto status = kessa::base::read_file(entry.path() / "status");
        if (!cmdline || !status || *cmdline != std::string("sleep\0" "300\0", 10)) continue;
        const auto at = status->find("NSpid:");
        if (at == std::string::npos) continue;
        std::istringstream ids(status->substr(at + 6, status->find('\n', at) - at - 6));
        std::vector<pid_t> levels;
        for (pid_t id; ids >> id;) levels.push_back(id);
        if (levels.size() >= 2 && std::find(inner.begin(), inner.end(), levels.back()) != inner.end())
            out.push_back(std::stoi(name));
    }
    return out;
}

TEST_F(QueueRunnerTest, CancelAndShutdownEndEverythingTheTaskStarted) {
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "shutdown");
        SetUp();
        stub(kDetachingTask);
        const std::string id = submit();
        const fs::path pids = task(id) / "pids";
        pollUntil([&] { return pidsIn(pids).size() == 3; });
        const auto started = pidsIn(pids);
        ASSERT_EQ(started.size(), 3u);
        for (pid_t pid : started) ASSERT_FALSE(ended(pid));
        if (cancel) {
            onMainLoop([&] { bridge->queueCancel(id); });
            runToIdle(id);
        } else {
            onMainLoop([&] { runner->shutdown(); });
        }
        runLoopUntil([&] { return std::all_of(started.begin(), started.end(), ended); });
        for (pid_t pid : started) EXPECT_TRUE(ended(pid)) << pid;
    }
}

TEST_F(QueueRunnerTest, TimeLimitEndsTheTaskAsAFailure) {
    stub("echo working >&2; exec sleep 300");
    onMainLoop([&] { bridge->setConfigValue("queue-task-timeout", "2"); });
    const std::string id = submit();
    const auto start = std::chrono::steady_clock::now();
    runToIdle(id);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(bridge->queue().find(id)->status, QueueEntryStatusDTO::failed);
    const std::string line = "kessa: queue task " + id + " ran past its time limit of 2 s";
    EXPECT_EQ(bridge->queue().find(id)->error, "Exit code " + std::to_string(SIGTERM) + ": " + line);
    EXPECT_EQ(readAll(plan(id) / "stderr.log"), "working\n" + line + "\n");
}

TEST_F(QueueRunnerTest, OutputPastTheCapIsReadAndDropped) {
    stub("head -c 71303168 /dev/zero; echo done >&2");  // 68 MiB
    const std::string id = submit();
    // Seconds of processor time to read, keep and scan it: over 30 s on a busy machine.
    runToIdle(id, 100s);
    // Scanning 64 MiB of output can outlast the 5 s after which a finished entry leaves the
    // queue, so the outcome is read from the event and the history rather than the entry.
    EXPECT_TRUE(lastEvent("QueueTaskCompleted"));
    const auto records = history();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("status"), "completed");
    EXPECT_EQ(fs::file_size(plan(id) / "output.log"), 64u * 1024 * 1024);
    EXPECT_EQ(readAll(plan(id) / "stderr.log"), "done\n");
}

TEST_F(QueueRunnerTest, ShutdownEndsARunningTaskThroughItsEndPath) {
    stub(R"(printf '{"model":"m3","read":"/home/u/.ssh/id_ed25519"}'; echo $$ > "$HOME/pid"; exec sleep 300)");
    const std::string id = submit();
    pollUntil([&] { return runner->isRunning() && fs::exists(H() / "pid") && fs::file_size(H() / "pid") > 0; });
    const pid_t pid = std::stoi(readAll(H() / "pid"));
    // Checked before the main loop turns again, as a quitting application's would not.
    onMainLoop([&] {
        runner->shutdown();
        EXPECT_TRUE(runner->isIdle());
        EXPECT_FALSE(alive(pid));
        EXPECT_EQ(bridge->queue().find(id)->status, QueueEntryStatusDTO::failed);
        EXPECT_EQ(bridge->queue().find(id)->error, "Exit code " + std::to_string(SIGTERM));
        EXPECT_EQ(lastEvent("QueueTaskFailed")->description, "Queue task failed (exit 15)");
        EXPECT_EQ(bridge->queue().find(id)->model, "m3");
        ASSERT_TRUE(lastEvent("PrivateKeyAccess"));
        EXPECT_EQ(lastEvent("PrivateKeyAccess")->description,
                  "Private key file referenced in queue output: /home/u/.ssh/id_ed25519");
    });
}

// Under the queue sandbox with the real launcher, in a home outside /tmp (which every profile
// makes writable). The tests run as root, so each refusal here comes from the confinement.
class QueueSandboxTest : public QueueRunnerTest {
protected:
    void SetUp() override {
        if (kessa::sandbox::landlock_abi() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
        QueueRunnerTest::SetUp();
        useLauncherIn(fs::path(KESSA_SANDBOX_EXEC).parent_path());
        testing_support::write_file(H() / ".ssh" / "id_rsa", "secret-key\n");
        onMainLoop([&] { bridge->queueSandboxEnable(); });
    }
    // The launcher looked for in `folder` only.
    void useLauncherIn(const fs::path& folder) {
        bridge->setSandboxLauncherSearch({folder / "kessa-app", folder / "no-system-launcher"});
    }
    fs::path root() const { return H() / "kessa-tasks"; }

    testing_support::TempHome varHome{"/var/tmp"};
};

TEST_F(QueueSandboxTest, TheTaskRunsConfinedInTheRoot) {
    const fs::path agent = stub(R"(cat > prompt-seen; pwd > cwd
echo "$KESSA_SANDBOX|$KESSA_SANDBOX_ROOT|$KESSA_QUEUE_ENTRY_ID|${KESSA_SANDBOX_STRICT-unset}" > env
cat "$HOME/.ssh/id_rsa" > key 2>/dev/null || echo refused > key
echo outside > "$HOME/outside" 2>/dev/null
printf '{"model":"m2"}')");
    const std::string id = submit("confined prompt");
    runToIdle(id);

    EXPECT_EQ(bridge->queue().find(id)->status, QueueEntryStatusDTO::completed);
    EXPECT_EQ(bridge->queue().find(id)->model, "m2");
    EXPECT_EQ(readAll(root() / "prompt-seen"), "confined prompt");
    EXPECT_EQ(readAll(root() / "cwd"), root().string() + "\n");
    EXPECT_EQ(readAll(root() / "env"), "1|" + root().string() + "|" + id + "|unset\n");
    EXPECT_EQ(readAll(root() / "key"), "refused\n");
    EXPECT_FALSE(fs::exists(H() / "outside"));

    const auto* started = lastEvent("QueueTaskStarted");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->description, "Queue task started (queue sandbox)");
    const auto metadata = nlohmann::json::parse(started->metadataJson);
    EXPECT_EQ(metadata["sandboxed"], "true");
    EXPECT_EQ(metadata["cwd"], root().string());
    EXPECT_EQ(metadata["command"], std::string(KESSA_SANDBOX_EXEC) + " -p " +
                                       kessa::app::oversight::launchProfile(*bridge->sandboxPolicies().queuePolicy()) +
                                       " -- " + agent.string() + " --print --dangerously-skip-permissions --output-format json");
}

TEST_F(QueueSandboxTest, WithoutALauncherNothingStarts) {
    testing_support::TempDir empty;
    useLauncherIn(empty.path());
    stub(R"(touch "$HOME/ran")");
    const std::string id = submit();
    runToIdle(id);

    const std::string error = "kessa-sandbox-exec not found \u2014 sandbox cannot be applied";
    EXPECT_EQ(bridge->queue().find(id)->status, QueueEntryStatusDTO::failed);
    EXPECT_EQ(bridge->queue().find(id)->error, error);
    EXPECT_FALSE(lastEvent("QueueTaskStarted"));
    const auto* failed = lastEvent("QueueTaskFailed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->severity, AuditSeverityDTO::alert);
    EXPECT_EQ(failed->description, "Queue task failed to start: " + error);
    EXPECT_FALSE(runner->isRunning());
    EXPECT_FALSE(fs::exists(H() / "ran"));
}

TEST_F(QueueSandboxTest, AMissingWorkingFolderIsNamedAsSuch) {
    const fs::path missing = H() / "no-such-folder";
    onMainLoop([&] {
        bridge->setConfigValue("queue-working-dir", missing.string());
        bridge->queueSandboxEnable();
    });
    stub(R"(touch "$HOME/ran")");
    const std::string id = submit();
    runToIdle(id);
    const std::string error = "cannot enter the queue working folder " + missing.string() + ": No such file or directory";
    EXPECT_EQ(bridge->queue().find(id)->status, QueueEntryStatusDTO::failed);
    EXPECT_EQ(bridge->queue().find(id)->error, error);
    EXPECT_EQ(lastEvent("QueueTaskFailed")->description, "Queue task failed to start: " + error);
    EXPECT_FALSE(fs::exists(H() / "ran"));
}

TEST_F(QueueSandboxTest, TheTimeLimitEndsEverythingAConfinedTaskStarted) {
    stub(kDetachingTask);
    onMainLoop([&] { bridge->setConfigValue("queue-task-timeout", "3"); });
    const std::string id = submit();
    pollUntil([&] { return pidsIn(root() / "pids").size() == 3 && hostPids(pidsIn(root() / "pids")).size() == 3; });
    const auto started = hostPids(pidsIn(root() / "pids"));
    ASSERT_EQ(started.size(), 3u);
    runToIdle(id);
    EXPECT_EQ(bridge->queue().find(id)->status, QueueEntryStatusDTO::failed);
    runLoopUntil([&] { return std::all_of(started.begin(), started.end(), ended); });
    for (pid_t pid : started) EXPECT_TRUE(ended(pid)) << pid;
}

TEST_F(QueueSandboxTest, StrictRefusesAnAgentOutsideTheSystemFolders) {
    stub(R"(touch ran)");
    onMainLoop([&] { bridge->setQueueSandboxEnforcement(kessa::app::controller::EnforcementLevelDTO::strict); });
    const std::string id = submit();
    runToIdle(id);
    EXPECT_EQ(bridge->queue().find(id)->status, QueueEntryStatusDTO::failed);
    EXPECT_TRUE(bridge->queue().find(id)->error->starts_with("Exit code 126: kessa-sandbox-exec: "))
        << *bridge->queue().find(id)->error;
    EXPECT_TRUE(readAll(plan(id) / "stderr.log").starts_with("kessa-sandbox-exec: ")) << readAll(plan(id) / "stderr.log");
    EXPECT_FALSE(fs::exists(root() / "ran"));
}

// Kessa installed under ~/.local and the queue rooted at the home folder, which opens all of it:
// a task changes neither the installed programs nor the agent it runs as, and plants no start-up
// file (what it writes to one is its own); its own files it still writes there.
TEST_F(QueueSandboxTest, ATaskRootedAtHomeCannotChangeTheInstalledPrograms) {
    const fs::path bin = H() / ".local/bin";
    fs::create_directories(bin);
    fs::copy_file(KESSA_SANDBOX_EXEC, bin / "kessa-sandbox-exec");
    for (const fs::path& file : {bin / "kessa-app", H() / ".local/lib/libkessa_bridge.so", H() / ".bash_aliases"})
        testing_support::write_file(file, "installed\n");
    fs::create_directories(H() / "work");
    useLauncherIn(bin);
    const fs::path agent = stub(R"(cat > /dev/null
for f in .local/bin/kessa-sandbox-exec .local/bin/kessa-app .local/bin/claude .local/lib/libkessa_bridge.so .bash_aliases; do
  echo x 2>/dev/null >> "$HOME/$f" && echo "changed $f"
done
echo x 2>/dev/null > "$HOME/.local/bin/kessa-app-new" && echo "made a program"
echo x 2>/dev/null > "$HOME/.bash_login" && echo "made a start-up file"
echo mine > "$HOME/work/notes" && echo "own notes")");
    const std::string agentBefore = readAll(agent), launcherBefore = readAll(bin / "kessa-sandbox-exec");
    onMainLoop([&] {
        bridge->setConfigValue("queue-working-dir", H().string());
        bridge->queueSandboxEnable();
    });
    const std::string id = submit();
    runToIdle(id);

    EXPECT_EQ(bridge->queue().find(id)->status, QueueEntryStatusDTO::completed) << readAll(plan(id) / "stderr.log");
    // A start-up file written, or a new one at the top of the home, is the sandbox's own, never the real one.
    EXPECT_EQ(readAll(plan(id) / "output.log"), "changed .bash_aliases\nmade a start-up file\nown notes\n");
    EXPECT_EQ(readAll(agent), agentBefore);
    EXPECT_EQ(readAll(bin / "kessa-sandbox-exec"), launcherBefore);
    for (const fs::path& file : {bin / "kessa-app", H() / ".local/lib/libkessa_bridge.so", H() / ".bash_aliases"})
        EXPECT_EQ(readAll(file), "installed\n") << file;
    EXPECT_FALSE(fs::exists(bin / "kessa-app-new"));
    EXPECT_FALSE(fs::exists(H() / ".bash_login"));
}

// With the queue's sandbox off a task runs unconfined, in the application's environment. While
// any workspace is sandboxed it runs confined all the same (a confined shell may have written the
// agent's state, which an unconfined agent would act on), in its own folder as it would
// unconfined, and is told of no display, bus, ssh agent or terminal multiplexer, only of the
// multiplexers' folders, which the launcher hides. An unconfined task gets the session's runtime
// folder back where the application runs on its own.
TEST_F(QueueSandboxTest, TasksRunConfinedWhileAnyWorkspaceIsSandboxed) {
    const std::pair<const char*, const char*> desktop[] = {{"DISPLAY", ":77"},
                                                           {"WAYLAND_DISPLAY", "wayland-7"},
                                                           {"XAUTHORITY", "/x/auth"},
                                                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x/bus"},
                                                           {"SSH_AUTH_SOCK", "/x/agent"},
                                                           {"TMUX", "/x/tmux-0/default,7,0"},
                                                           {"TMUX_PANE", "%7"},
                                                           {"STY", "7.pts-7.host"},
                                                           {"TMUX_TMPDIR", "/x"},
                                                           {"SCREENDIR", "/x/screens"},
                                                           // a runtime folder of the application's own
                                                           {"XDG_RUNTIME_DIR", "/x/kessa-runtime"},
                                                           {"KESSA_USER_RUNTIME_DIR", "/x/run"}};
    for (const auto& [name, value] : desktop) varHome.set(name, value);
    onMainLoop([&] { bridge->queueSandboxDisable(); });
    stub(R"(cat > /dev/null
{ echo "sandbox=$KESSA_SANDBOX"; echo "in=$PWD"; env | grep -E '^(DISPLAY|WAYLAND_DISPLAY|XAUTHORITY|DBUS_SESSION_BUS_ADDRESS|SSH_AUTH_SOCK|TMUX|TMUX_PANE|STY|TMUX_TMPDIR|SCREENDIR|XDG_RUNTIME_DIR|KESSA_USER_RUNTIME_DIR)=' | LC_ALL=C sort; } > seen
echo x 2>/dev/null > "$HOME/outside-$KESSA_QUEUE_ENTRY_ID"; exit 0)");

    const std::string unconfined = submit();
    runToIdle(unconfined);
    EXPECT_EQ(readAll(root() / unconfined / "seen"),
              "sandbox=\nin=" + (root() / unconfined).string() + "\nDBUS_SESSION_BUS_ADDRESS=unix:path=/x/bus\nDISPLAY=:77\nSCREENDIR=/x/screens\nSSH_AUTH_SOCK=/x/agent\n"
              "STY=7.pts-7.host\nTMUX=/x/tmux-0/default,7,0\nTMUX_PANE=%7\nTMUX_TMPDIR=/x\n"
              "WAYLAND_DISPLAY=wayland-7\nXAUTHORITY=/x/auth\nXDG_RUNTIME_DIR=/x/run\n");
    EXPECT_TRUE(fs::exists(H() / ("outside-" + unconfined)));

    onMainLoop([&] { bridge->sandboxEnable(bridge->createWorkspace("w", H().string()).id); });
    const std::string confined = submit();
    runToIdle(confined);
    EXPECT_EQ(bridge->queue().find(confined)->status, QueueEntryStatusDTO::completed) << readAll(plan(confined) / "stderr.log");
    EXPECT_EQ(readAll(root() / confined / "seen"),
              "sandbox=1\nin=" + (root() / confined).string() + "\nSCREENDIR=/x/screens\nTMUX_TMPDIR=/x\nXDG_RUNTIME_DIR=/x/kessa-runtime\n");
    EXPECT_FALSE(fs::exists(H() / ("outside-" + confined)));
    const auto* started = lastEvent("QueueTaskStarted");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->description, "Queue task started (sandboxed while a workspace is sandboxed)");
    onMainLoop([&] { bridge->queueSandboxEnable(); });
    const std::string queueConfined = submit();
    runToIdle(queueConfined);
    ASSERT_TRUE(lastEvent("QueueTaskStarted"));
    EXPECT_EQ(lastEvent("QueueTaskStarted")->description, "Queue task started (queue sandbox)");
}

// The task folder is swapped for a link between its making and the launcher's start (here by a
// wrapper around the real launcher, as a confined process racing the start would; the workspace's
// own plan it leaves alone): the launcher,
// told the folder's identity, refuses the root, and nothing reaches where the link leads.
TEST_F(QueueSandboxTest, ATaskFolderSwappedBeforeTheLauncherStartsIsRefused) {
    testing_support::TempDir outside{"/var/tmp"}, wrapper;
    testing_support::write_file(wrapper.path() / "kessa-sandbox-exec",
                                "#!/bin/sh\ncase \"$KESSA_SANDBOX_ROOT\" in " + root().string() +
                                    "/*) mv \"$KESSA_SANDBOX_ROOT\" \"$KESSA_SANDBOX_ROOT.moved\" && ln -s '" +
                                    outside.path().string() + "' \"$KESSA_SANDBOX_ROOT\" || exit 99;; esac\nexec '" +
                                    KESSA_SANDBOX_EXEC + "' \"$@\"\n");
    fs::permissions(wrapper.path() / "kessa-sandbox-exec", fs::perms::owner_all);
    useLauncherIn(wrapper.path());
    onMainLoop([&] {
        bridge->queueSandboxDisable();
        bridge->sandboxEnable(bridge->createWorkspace("w", H().string()).id);
    });
    stub(R"(cat > /dev/null; echo ran > ran)");
    const std::string id = submit();
    runToIdle(id);
    EXPECT_EQ(bridge->queue().find(id)->status, QueueEntryStatusDTO::failed);
    const std::string errors = readAll(plan(id) / "stderr.log");
    EXPECT_NE(errors.find("kessa-sandbox-exec: the sandbox's folder " + task(id).string() + " was replaced by a link"),
              std::string::npos)
        << errors;
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_FALSE(fs::exists(task(id).string() + ".moved/ran"));
}

// The agent the queue finds is a link on the search path into the native installer's versions,
// which a workspace sandboxed at the home folder lets its agent rewrite: with the queue's own
// sandbox off, the task still runs only confined.
TEST_F(QueueSandboxTest, AnAgentProgramAnAgentCouldHaveWrittenRunsOnlyConfined) {
    testing_support::TempDir outside{"/var/tmp"};  // no policy opens it
    const fs::path escaped = outside.path() / "task-ran";
    const fs::path versions = H() / ".local/share/claude/versions/9.9.9";
    testing_support::writeFakeAgent(versions, "cat > /dev/null\necho ran >> '" + escaped.string() +
                                                  "'\necho \"$KESSA_SANDBOX\" > seen\nexit 0");
    fs::create_directories(H() / ".local/bin");
    fs::create_symlink(versions / "claude", H() / ".local/bin/claude");
    onMainLoop([&] {
        bridge->queueSandboxDisable();
        bridge->sandboxEnable(bridge->createWorkspace("w", H().string()).id);
    });
    const std::string id = submit();
    runToIdle(id);
    EXPECT_EQ(bridge->queue().find(id)->status, QueueEntryStatusDTO::completed) << readAll(plan(id) / "stderr.log");
    EXPECT_EQ(readAll(root() / id / "seen"), "1\n");
    EXPECT_FALSE(fs::exists(escaped)) << "the task ran the agent's program outside the sandbox";
}

TEST_F(QueueSandboxTest, TheAgentsOwnConnectionErrorReachesItsLogWithoutNetwork) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));
    stub("exec /bin/bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + port + " && echo connected'");

    for (bool network : {false, true}) {
        SCOPED_TRACE(network ? "network on" : "network off");
        onMainLoop([&] { bridge->setQueueSandboxAllowNetwork(network); });
        const std::string id = submit();
        runToIdle(id);
        const auto entry = bridge->queue().find(id);
        if (network) {
            EXPECT_EQ(entry->status, QueueEntryStatusDTO::completed);
            EXPECT_EQ(readAll(plan(id) / "output.log"), "connected\n");
            EXPECT_FALSE(fs::exists(plan(id) / "stderr.log"));
        } else {
            EXPECT_EQ(entry->status, QueueEntryStatusDTO::failed);
            EXPECT_TRUE(entry->error->starts_with("Exit code 1: ")) << *entry->error;
            EXPECT_NE(entry->error->find("Permission denied"), std::string::npos) << *entry->error;
            const std::string errors = readAll(plan(id) / "stderr.log");
            EXPECT_NE(errors.find("/dev/tcp/127.0.0.1/" + port + ": Permission denied"), std::string::npos) << errors;
        }
    }
    ::close(listener);
}

}  // namespace controller_test
