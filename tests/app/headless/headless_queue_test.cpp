// The agent queue of kessa-app-headless run end to end with the real `kessa` client and a stub
// agent at ~/.local/bin/claude: a task through to its records, a cancel, and the queue sandbox.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>

#include "fake_agent.hpp"
#include "headless_fixture.hpp"
#include "kessa/base/time.hpp"
#include "kessa/sandbox/landlock.hpp"

namespace headless_test {
namespace {
using Json = kessa::base::json::Json;
using namespace std::chrono_literals;

// Every oversight timer, the queue poll included, ticks every 100 ms.
const std::vector<std::string> kFastTicks{"--tick-ms", "100"};

// The agent where its installer puts it: a shell script with this body.
void installAgent(const fs::path& home, const std::string& body) {
    testing_support::writeFakeAgent(home / ".local/bin", body);
}

// A queue task driven through the client.
struct QueueTask {
    fs::path home;
    std::string socket, id;

    QueueTask(const fs::path& home, const std::string& socket, const std::string& prompt)
        : home(home), socket(socket) {
        testing_support::write_file(home / "task.md", prompt);
        const Ran submit = kessa(home, socket, {"queue", "submit", (home / "task.md").string()});
        EXPECT_EQ(submit.code, 0) << submit.out << submit.err;
        id = submittedId(submit);
        EXPECT_FALSE(id.empty()) << submit.out;
    }
    // Its status as `queue status` shows it; "gone" once the entry is not found.
    std::string status() const {
        const Ran r = kessa(home, socket, {"queue", "status", id});
        if (r.code != 0) return r.err == "Error -32602: Entry not found\n" ? "gone" : "error: " + r.err;
        return Json::parse(r.out).at("status");
    }
    bool reaches(const std::string& wanted) const {
        return waitFor([&] { return status() == wanted; });
    }
    // Its lines in the audit day files, each with its metadata parsed.
    std::vector<Json> auditLines() const {
        std::vector<Json> mine;
        for (auto line : headless_test::auditLines(home)) {
            line["metadata"] = Json::parse(line.at("metadata").get<std::string>());
            if (line["metadata"].value("entry_id", "") == id) mine.push_back(line);
        }
        return mine;
    }
    fs::path plan() const { return home / "kessa/plans" / id; }
};

TEST(HeadlessQueueRun, ASubmittedFileRunsToCompletionAndLeavesItsRecords) {
    testing_support::TempDir home;
    installAgent(home.path(),
                 R"(cat > /dev/null; printf %s "$KESSA_SOCKET_PATH" > "$HOME/socket-seen"; sleep 1; printf '{"model":"m1"}')");
    ServeProcess app(KESSA_APP_HEADLESS, home.path(), kFastTicks);
    const QueueTask task(home.path(), app.socket(), "Fix the parser\n");

    EXPECT_TRUE(task.reaches("running"));
    EXPECT_TRUE(task.reaches("completed"));
    EXPECT_EQ(readText(task.plan() / "output.log"), R"({"model":"m1"})");
    // The server was given no KESSA_SOCKET_PATH; the task gets the socket it serves in its own.
    EXPECT_EQ(readText(home.path() / "socket-seen"), app.socket());

    // Flushed by the timer while the server runs.
    const std::vector<std::string> expected{"QueueTaskSubmitted", "QueueTaskStarted", "QueueTaskCompleted",
                                            "QueueModelSelected"};
    EXPECT_TRUE(waitFor([&] { return eventTypes(task.auditLines()) == expected; }))
        << testing::PrintToString(eventTypes(task.auditLines()));
    const auto lines = task.auditLines();
    ASSERT_EQ(lines.size(), expected.size());
    EXPECT_EQ(lines[1].at("description"), "Queue task started");
    EXPECT_EQ(lines[1].at("metadata").at("command"),
              (home.path() / ".local/bin/claude").string() + " --print --dangerously-skip-permissions --output-format json");
    EXPECT_EQ(lines[1].at("metadata").at("cwd"), (home.path() / "kessa-tasks" / task.id).string());
    EXPECT_EQ(lines[3].at("metadata").at("model"), "m1");

    // The history is written on a worker, perhaps after the audit flush.
    const fs::path historyFile = home.path() / ".config/kessa/queue_history.json";
    ASSERT_TRUE(waitFor([&] { return fs::exists(historyFile); }));
    const Json history = Json::parse(readText(historyFile));
    ASSERT_EQ(history.size(), 1u) << history.dump();
    EXPECT_EQ(history[0].at("id"), task.id);
    EXPECT_EQ(history[0].at("status"), "completed");

    // A finished entry is dropped 5 s after the finish it records (whole seconds). Counted from
    // that record, not from when this test saw the status, which lags on a loaded machine.
    const auto completedAt = kessa::base::parse_rfc3339(history[0].at("completedAt").get<std::string>());
    ASSERT_TRUE(completedAt);
    EXPECT_TRUE(task.reaches("gone"));
    const auto gone = std::chrono::system_clock::now() - *completedAt;
    EXPECT_GE(gone, 5s);
    EXPECT_LT(gone, 10s);
    EXPECT_EQ(app.stop(), 0);
}

TEST(HeadlessQueueRun, CancellingARunningTaskEndsItAndKeepsTheCancel) {
    testing_support::TempDir home;
    installAgent(home.path(), R"(echo $$ > "$HOME/agent.pid"; exec sleep 300)");
    ServeProcess app(KESSA_APP_HEADLESS, home.path(), kFastTicks);
    const QueueTask task(home.path(), app.socket(), "Wait forever");
    ASSERT_TRUE(task.reaches("running"));
    ASSERT_TRUE(waitFor([&] { return !readText(home.path() / "agent.pid").empty(); }));
    const pid_t agent = std::stoi(readText(home.path() / "agent.pid"));

    const Ran cancel = kessa(home.path(), app.socket(), {"queue", "cancel", task.id});
    EXPECT_EQ(cancel.out, "{\n  \"cancelled\": true\n}\n") << cancel.err;
    // Ended by the next poll and reaped by the one after.
    EXPECT_TRUE(waitFor([&] { return ::kill(agent, 0) != 0; }));
    EXPECT_EQ(task.status(), "cancelled");
    EXPECT_EQ(app.stop(), 0);
    EXPECT_EQ(eventTypes(task.auditLines()),
              (std::vector<std::string>{"QueueTaskSubmitted", "QueueTaskStarted", "QueueTaskCancelled"}));
}

// SIGTERM ends a running task before the last save and flush: its failure is on disk after.
TEST(HeadlessQueueRun, SigtermEndsARunningTaskAndRecordsItsEnd) {
    testing_support::TempDir home;
    installAgent(home.path(), R"(echo $$ > "$HOME/agent.pid"; exec sleep 300)");
    ServeProcess app(KESSA_APP_HEADLESS, home.path(), kFastTicks);
    const QueueTask task(home.path(), app.socket(), "Outlive the server");
    ASSERT_TRUE(waitFor([&] { return !readText(home.path() / "agent.pid").empty(); }));
    const pid_t agent = std::stoi(readText(home.path() / "agent.pid"));

    EXPECT_EQ(app.stop(), 0);
    EXPECT_NE(::kill(agent, 0), 0);
    const auto lines = task.auditLines();
    ASSERT_EQ(eventTypes(lines), (std::vector<std::string>{"QueueTaskSubmitted", "QueueTaskStarted", "QueueTaskFailed"}));
    EXPECT_EQ(lines[2].at("description"), "Queue task failed (exit 15)");
    const Json history = Json::parse(readText(home.path() / ".config/kessa/queue_history.json"));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].at("status"), "failed");
}

// Switched on from the command line, in a home outside /tmp (which the profile makes writable).
// Strict enforcement lets no agent start from the home folder: the launcher refuses it.
TEST(HeadlessQueueRun, TheQueueSandboxFromTheCommandLine) {
    if (kessa::sandbox::landlock_abi() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
    for (const std::string flag : {"--queue-sandbox", "--queue-sandbox=strict"}) {
        SCOPED_TRACE(flag);
        const bool strict = flag.ends_with("strict");
        testing_support::TempDir home("/var/tmp");
        const fs::path root = home.path() / "kessa-tasks";
        testing_support::write_file(home.path() / ".ssh/id_rsa", "secret-key\n");
        installAgent(home.path(), R"(pwd > cwd; echo "$KESSA_SANDBOX|$KESSA_SANDBOX_ROOT|$KESSA_QUEUE_ENTRY_ID" > env
cat "$HOME/.ssh/id_rsa" > key 2>/dev/null || echo refused > key)");
        ServeProcess app(KESSA_APP_HEADLESS, home.path(), {"--tick-ms", "100", flag});
        const QueueTask task(home.path(), app.socket(), "Stay inside");
        ASSERT_TRUE(task.reaches(strict ? "failed" : "completed"));
        if (strict) {
            EXPECT_TRUE(readText(task.plan() / "stderr.log").starts_with("kessa-sandbox-exec: "))
                << readText(task.plan() / "stderr.log");
            EXPECT_FALSE(fs::exists(root / "env"));
        } else {
            EXPECT_EQ(readText(root / "cwd"), root.string() + "\n");
            EXPECT_EQ(readText(root / "env"), "1|" + root.string() + "|" + task.id + "\n");
            EXPECT_EQ(readText(root / "key"), "refused\n");
        }
        EXPECT_EQ(app.stop(), 0);
        const auto lines = task.auditLines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[1].at("description"), "Queue task started (queue sandbox)");
        EXPECT_EQ(lines[1].at("metadata").at("sandboxed"), "true");
        const std::string command = lines[1].at("metadata").at("command");
        EXPECT_TRUE(command.starts_with(fs::path(KESSA_APP_HEADLESS).parent_path().string() +
                                        "/kessa-sandbox-exec -p (version 1)"))
            << command;
        EXPECT_TRUE(command.ends_with(" -- " + (home.path() / ".local/bin/claude").string() +
                                      " --print --dangerously-skip-permissions --output-format json"))
            << command;
    }
    EXPECT_EQ(headless(fs::temp_directory_path(), {"--queue-sandbox=loose"}).code, 2);
}

// Every file, folder and link in `folder` with what it holds (a file's bytes, a link's target),
// for telling whether anything there changed; the launcher's own state folder left out.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> seen;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(folder).string();
        if (name == "state") {
            it.disable_recursion_pending();
            continue;
        }
        seen[name] = it->is_symlink() ? "-> " + fs::read_symlink(it->path()).string()
                     : it->is_directory() ? std::string("/")
                                          : readText(it->path());
    }
    return seen;
}

// A confined pane of a sandboxed workspace at HOME (or any process of the user) plants links, or a
// folder, where a waiting task's folders will be (its id is in the queue's list): into the home's
// own folders, to a stand-in for /etc, on the way to them. The task fails to start with the reason;
// nothing is written, truncated or deleted where the links lead, even as root; the agent never runs.
TEST(HeadlessQueueRun, FoldersPlantedForAWaitingTaskAreRefusedAndWhatTheyLeadToIsUntouched) {
    struct Case {
        const char* name;
        bool sandboxed, plantsTheTaskFolder;
        std::function<void(const fs::path& h, const fs::path& etc, const std::string& id)> plant;
        std::function<std::string(const fs::path& h, const std::string& id)> reason;
    } cases[] = {
        {"both folders linked into the home's own, the workspace sandboxed", true, true,
         [](const fs::path& h, const fs::path&, const std::string& id) {
             fs::create_directory_symlink(h / ".local", h / "kessa-tasks" / id);
             fs::create_directory_symlink(h / ".local/share/app", h / "kessa/plans" / id);
         },
         [](const fs::path& h, const std::string& id) {
             return "the task folder " + (h / "kessa-tasks" / id).string() +
                    " is there already as a link, which is not followed: each task runs in a folder made for it";
         }},
        {"the plan folder linked to a system folder", false, false,
         [](const fs::path& h, const fs::path& etc, const std::string& id) {
             fs::create_directory_symlink(etc, h / "kessa/plans" / id);
         },
         [](const fs::path& h, const std::string& id) {
             return "the plan folder " + (h / "kessa/plans" / id).string() +
                    " is there already as a link, which is not followed: each task runs in a folder made for it";
         }},
        {"the folder of all plans replaced by a link to a system folder", false, false,
         [](const fs::path& h, const fs::path& etc, const std::string&) {
             fs::rename(h / "kessa/plans", h / "kessa/plans-before");
             fs::create_directory_symlink(etc, h / "kessa/plans");
         },
         [](const fs::path& h, const std::string& id) {
             return "cannot make the plan folder " + (h / "kessa/plans" / id).string() +
                    ": a link lies on the way, and is not followed";
         }},
        {"a folder made there already", false, true,
         [](const fs::path& h, const fs::path&, const std::string& id) { fs::create_directory(h / "kessa-tasks" / id); },
         [](const fs::path& h, const std::string& id) {
             return "the task folder " + (h / "kessa-tasks" / id).string() +
                    " is there already: each task runs in a folder made for it";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sandboxed && kessa::sandbox::landlock_abi() < 1) continue;
        testing_support::TempDir home("/var/tmp");  // outside /tmp, which every profile makes writable
        testing_support::TempDir outside("/var/tmp");
        const fs::path h = home.path(), etc = outside.path() / "etc";
        testing_support::write_file(etc / "passwd", "root:x:0:0::/root:/bin/sh\n");
        testing_support::write_file(h / ".local/share/app/output.log", "the user's log\n");
        testing_support::write_file(h / ".local/share/app/stderr.log", "the user's errors\n");
        // The first task holds the queue until a name shows in its own folder (one made in a
        // sandbox's home while it runs, looked for before, would not); every task leaves a mark
        // where it runs.
        installAgent(h, R"(p=$(cat); [ "$p" = wait ] && while [ ! -e open ]; do sleep 0.1; done
echo "$p" > ran; echo out; echo err >&2)");
        ServeProcess app(KESSA_APP_HEADLESS, h, kFastTicks);
        if (c.sandboxed) {
            ASSERT_EQ(kessa(h, app.socket(), {"sandbox", "enable"}).code, 0);
        }
        const QueueTask first(h, app.socket(), "wait");
        ASSERT_TRUE(first.reaches("running"));
        const QueueTask waiting(h, app.socket(), "planted");
        ASSERT_EQ(waiting.status(), "queued");
        c.plant(h, etc, waiting.id);
        const auto local = snapshot(h / ".local"), system = snapshot(outside.path());
        testing_support::write_file(h / "kessa-tasks" / first.id / "open", "");

        EXPECT_TRUE(first.reaches("completed"));
        EXPECT_TRUE(waiting.reaches("failed"));
        EXPECT_EQ(app.stop(), 0);
        const auto lines = waiting.auditLines();
        EXPECT_EQ(eventTypes(lines), (std::vector<std::string>{"QueueTaskSubmitted", "QueueTaskFailed"}));
        if (lines.size() == 2) {
            EXPECT_EQ(lines[1].at("description"), "Queue task failed to start: " + c.reason(h, waiting.id));
        }
        EXPECT_EQ(snapshot(h / ".local"), local);
        EXPECT_EQ(snapshot(outside.path()), system);
        EXPECT_EQ(readText(etc / "passwd"), "root:x:0:0::/root:/bin/sh\n");
        EXPECT_EQ(readText(h / ".local/share/app/output.log"), "the user's log\n");
        EXPECT_EQ(readText(h / ".local/share/app/stderr.log"), "the user's errors\n");
        EXPECT_FALSE(fs::exists(h / "kessa-tasks" / waiting.id / "ran"));
        // A task folder made before its plan folder was refused is taken back.
        if (!c.plantsTheTaskFolder) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(h / "kessa-tasks" / waiting.id)));
        }
    }
}

// A task of a sandboxed workspace runs in a sandbox rooted at its own folder; once its entry is gone
// (a finished one goes after a few seconds) the layers that sandbox kept go too, while the task's
// folder, its work, stays.
TEST(HeadlessQueueRun, ATasksLayersGoWithItsEntry) {
    if (kessa::sandbox::landlock_abi() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
    testing_support::TempDir home("/var/tmp");
    const fs::path h = fs::canonical(home.path());
    installAgent(h, R"(cat > ran; echo kept > ~/.made-outside)");
    ServeProcess app(KESSA_APP_HEADLESS, h, kFastTicks);
    ASSERT_EQ(kessa(h, app.socket(), {"sandbox", "enable"}).code, 0);
    // The sandboxes' folders whose recorded root is `folder`.
    auto layersOf = [&](const fs::path& folder) {
        int found = 0;
        if (fs::exists(h / ".local/state/kessa/sandbox"))
            for (const auto& e : fs::directory_iterator(h / ".local/state/kessa/sandbox"))
                if (fs::exists(e.path() / "root") && readText(e.path() / "root").starts_with(folder.string() + "\n")) ++found;
        return found;
    };
    const QueueTask task(h, app.socket(), "done");
    ASSERT_TRUE(task.reaches("completed"));
    const fs::path folder = h / "kessa-tasks" / task.id;
    EXPECT_EQ(layersOf(folder), 1);
    ASSERT_TRUE(task.reaches("gone"));
    EXPECT_TRUE(waitFor([&] { return layersOf(folder) == 0; })) << "the gone task's layers stay";
    EXPECT_EQ(readText(folder / "ran"), "done");
    EXPECT_FALSE(fs::exists(h / ".made-outside"));
    EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace headless_test
