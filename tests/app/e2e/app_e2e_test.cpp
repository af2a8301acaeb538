// kessa-app end to end, one application run per scenario. Names stay short: the socket lives in
// the test's home folder under its artifacts, and a socket path has at most 107 bytes.
#include <atomic>
#include <csignal>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include "../headless/pipelined_submits.hpp"
#include "e2e_fixture.hpp"
#include "kessa/base/file.hpp"
#include "temp_home.hpp"

namespace e2e {
namespace {

using testing_support::ui::Rect;

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST_F(E2e, Starts) {
    auto app = startApp();
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    const Ran list = kessa({"workspace", "list"});
    EXPECT_NE(list.out.find("\"title\": \"default\""), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\"cwd\": \"" + home().string() + "\""), std::string::npos) << list.out;

    auto window = mainWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width, 1088);
    EXPECT_EQ(window->height, 680);
    EXPECT_TRUE(waitForText({window->x, window->y, window->width, 48}, "kessa", "header"));
    EXPECT_TRUE(waitForText({window->x, window->y + 48, 240, 200}, "default", "sidebar"));

    ASSERT_TRUE(typeCommand(*window, "echo ready-$((6*7))"));
    EXPECT_TRUE(waitForText(terminalArea(*window), "ready-42", "terminal"));
    EXPECT_EQ(app->stop(), 0);
}

TEST_F(E2e, SecondStart) {
    for (bool withBus : {false, true}) {
        SCOPED_TRACE(withBus ? "with a session bus" : "without a bus");
        std::unique_ptr<SessionBus> bus = withBus ? std::make_unique<SessionBus>(artifacts()) : nullptr;
        const std::string address = bus ? bus->address() : std::string(kNoBus);
        if (withBus) {
            ASSERT_FALSE(address.empty());
        } else {
            expectNoBusWarning();  // GApplication then runs as a plain program and the lock alone decides
        }
        auto first = startApp({}, address);
        ASSERT_EQ(first->socket(), socketPath().string()) << readText(errorFile());
        ASSERT_TRUE(mainWindow());

        // The same home; on a bus, also another home, whose lock is free but whose bus name is taken.
        const fs::path otherHome = artifacts() / "other-home";
        fs::create_directories(otherHome);
        std::vector<fs::path> homes{home()};
        if (withBus) homes.push_back(otherHome);
        for (const fs::path& secondHome : homes) {
            SCOPED_TRACE(secondHome.string());
            kessa::base::ProcessOptions options;
            options.timeout = 20s;  // a bound for a hang, not a speed check
            options.env = environment(address);
            options.env->push_back("HOME=" + secondHome.string());
            auto second = kessa::base::run_process({KESSA_APP}, options);
            ASSERT_TRUE(second.ok());
            EXPECT_FALSE(second->timed_out);
            EXPECT_EQ(second->exit_code, 0);
            EXPECT_EQ(second->out, "");  // no socket of its own
            EXPECT_NE(second->err.find("kessa: another instance already running, activating it"), std::string::npos)
                << second->err;
            // Its own lines only: no toolkit warning (a GApplication destroyed still registered
            // on the bus warned once).
            for (std::size_t at = 0, end; (end = second->err.find('\n', at)) != std::string::npos; at = end + 1)
                EXPECT_TRUE(second->err.compare(at, 7, "kessa: ") == 0) << second->err.substr(at, end - at);
        }
        EXPECT_FALSE(fs::exists(otherHome / ".config/kessa/run/kessa.lock")) << "the other home's lock is let go";
        EXPECT_EQ(readText(lockPath()), std::to_string(first->pid()) + "\n");
        EXPECT_EQ(kessa({"ping"}).out, "pong\n");
        EXPECT_EQ(first->stop(), 0);
    }
}

TEST_F(E2e, TermQuits) {
    auto app = startApp();
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    // The last event before the signal must reach today's audit file.
    ASSERT_EQ(kessa({"sandbox", "enable"}).code, 0);
    EXPECT_EQ(app->stop(), 0);
    EXPECT_FALSE(fs::exists(lockPath()));
    EXPECT_FALSE(fs::exists(socketPath()));
    struct stat st {};
    ASSERT_EQ(::stat((home() / ".config/kessa/session.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const auto lines = headless_test::auditLines(home());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().value("event_type", ""), "SandboxToggle");
}

// SIGTERM while four clients pipeline submits: the window, too, answers no request it then loses.
TEST_F(E2e, SubmitsAtQuit) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove_all(home() / ".config/kessa");
        auto app = startApp();
        ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
        headless_test::PipelinedSubmits clients(app->socket(), 4, 2000);
        ASSERT_TRUE(headless_test::waitFor([&] { return clients.acknowledged() >= 400; }));
        ASSERT_EQ(app->stop(), 0);
        const auto acked = clients.finish();
        const auto lost = headless_test::lostSubmits(acked, headless_test::submitsInAudit(home()));
        EXPECT_TRUE(lost.empty()) << lost.size() << " of " << acked.size() << " acknowledged submits have no audit event";
    }
}

// Signals to `pid` every few milliseconds on a thread of its own until it is stopped, through a
// descriptor of the process, so that none can reach another process that takes the number later.
class SignalStream {
public:
    explicit SignalStream(pid_t pid) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {
        thread_ = std::thread([this] {
            while (!done_ && ::syscall(SYS_pidfd_send_signal, fd_, SIGTERM, nullptr, 0) == 0)
                std::this_thread::sleep_for(2ms);
        });
    }
    ~SignalStream() {
        done_ = true;
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Quitting without a session bus, again and again: every run ends with status 0, whether the
// signal comes right after start-up or once the window is up, and whether more signals follow it
// all through the shutdown and the teardown. Fifty runs in three cases, each inside the time
// limit on a busy machine, where a run took up to nine seconds.
class QuitsCleanly : public E2e {
protected:
    // With no `windowUp` given, every second run waits for the window.
    void quit(int runs, bool signalStream, std::optional<bool> windowUp) {
        expectNoBusWarning();
        for (int run = 0; run < runs; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            auto app = startApp({}, kNoBus);
            ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
            if (windowUp.value_or(run % 2 == 1)) {
                ASSERT_TRUE(mainWindow());
            }
            std::optional<SignalStream> more;
            if (signalStream) more.emplace(app->pid());
            ASSERT_EQ(app->stop(), 0) << readText(errorFile());
        }
    }
};

TEST_F(QuitsCleanly, RightAfterStart) { quit(20, false, false); }
TEST_F(QuitsCleanly, WithTheWindowUp) { quit(20, false, true); }
TEST_F(QuitsCleanly, UnderASignalStream) { quit(10, true, std::nullopt); }

TEST_F(E2e, KilledApp) {
    auto app = startApp();
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    const fs::path pidFile = home() / "sleeper.pid";
    ASSERT_TRUE(typeCommand(*window, "setsid sh -c 'echo $$ > " + pidFile.string() + "; exec sleep 300' &"));
    ASSERT_TRUE(headless_test::waitFor([&] { return !readText(pidFile).empty(); })) << readText(errorFile());
    const pid_t sleeper = std::stoi(readText(pidFile));

    ::kill(app->pid(), SIGKILL);
    EXPECT_EQ(app->wait(), 128 + SIGKILL);
    EXPECT_TRUE(alive(sleeper));

    // Neither the lock nor the socket left behind blocks the next start.
    auto next = startApp();
    EXPECT_EQ(next->socket(), socketPath().string()) << readText(errorFile());
    EXPECT_EQ(readText(lockPath()), std::to_string(next->pid()) + "\n");
    EXPECT_EQ(next->stop(), 0);
    ::kill(sleeper, SIGKILL);
}

TEST_F(E2e, PortInSidebar) {
    auto app = startApp({"--tick-ms", "1000"});
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    const auto port = serveHome(*window);
    ASSERT_TRUE(port);
    // Read through the pattern that allows for the OCR's usual misreadings of small digits, less the
    // first digit, which the OCR reads with the badge's colon as one at times (":3" as "75"). The
    // server answers already: the next port scan finds it.
    EXPECT_EQ(readAll(sidebarPortsArea(*window), {port->substr(1)}, "sidebar-port", kScreenWait), std::vector<std::string>{});
    EXPECT_EQ(app->stop(), 0);
}

TEST_F(E2e, QueuedTask) {
    writeProgram("claude", "cat > \"$HOME/prompt-seen\"\necho '{\"result\":\"done\",\"model\":\"stub\"}'");
    auto app = startApp({"--tick-ms", "200"});
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    testing_support::write_file(home() / "task.md", "Say hello");
    const Ran submitted = kessa({"queue", "submit", (home() / "task.md").string()});
    ASSERT_EQ(submitted.code, 0) << submitted.err;
    const fs::path history = home() / ".config/kessa/queue_history.json";
    ASSERT_TRUE(headless_test::waitFor([&] { return readText(history).find("\"completed\"") != std::string::npos; }))
        << readText(history) << readText(errorFile());
    EXPECT_EQ(readText(home() / "prompt-seen"), "Say hello");
    EXPECT_NE(readText(history).find("\"content\": \"Say hello\""), std::string::npos) << readText(history);
    EXPECT_EQ(app->stop(), 0);
}

TEST_F(E2e, QueuePanels) {
    // Answers the start-up probe at once; a task reads its prompt, works 15 s and reports.
    writeProgram("claude", "[ \"$1\" = --version ] && { echo 1.0.0; exit 0; }\ncat > /dev/null\nsleep 15\n"
                           "echo 'the stub is done'");
    testing_support::write_file(home() / ".config/kessa/session.json",
                                R"({"activeWorkspaceId": "", "workspaces": [], "config": {"queue-mode": "manual"},)"
                                R"( "closedWorkspaces": []})");
    auto app = startApp({"--tick-ms", "500"});
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    const Rect panel = panelArea(*window);
    const Rect statusBar = statusBarArea(*window);

    ASSERT_TRUE(testing_support::ui::clickScreen(window->x + window->width / 2, window->y + window->height / 2));
    ASSERT_TRUE(testing_support::ui::pressKeys("ctrl+shift+p"));
    ASSERT_TRUE(waitForText(panel, "Agent Queue", "queue-panel"));
    testing_support::write_file(home() / "task.txt", "Say hello from the queue");
    const Ran submitted = kessa({"queue", "submit", (home() / "task.txt").string()});
    ASSERT_EQ(submitted.code, 0) << submitted.err;
    // The monospaced font's "u" reads as "v" to the OCR: the row is told by its first words.
    ASSERT_TRUE(waitForText(panel, "Say hello from the", "queue-row"));
    EXPECT_TRUE(waitForText(panel, "Queued", "queue-badge"));
    EXPECT_TRUE(waitForText(panel, "Process Next", "queue-process-bar"));
    ASSERT_TRUE(clickWord(artifacts() / "queue-click.png", panel, "Next"));
    EXPECT_TRUE(waitForText(panel, "Running", "queue-running"));
    // The stub ends after 15 s; the finished entry leaves the list 5 s later.
    EXPECT_TRUE(waitForText(panel, "No tasks", "queue-empty", 60s));

    ASSERT_TRUE(testing_support::ui::pressKeys("ctrl+shift+l"));
    ASSERT_TRUE(waitForText(panel, "1 entry", "plans-panel"));
    EXPECT_TRUE(waitForText(panel, "Done", "plans-row"));
    ASSERT_TRUE(clickWord(artifacts() / "plans-click.png", panel, "Say"));
    auto detail = testing_support::ui::findWindow("Plan Detail", 20s);
    ASSERT_TRUE(detail);
    EXPECT_TRUE(waitForText({detail->x, detail->y, detail->width, detail->height}, "the stub is done", "plan-detail"));
    ASSERT_TRUE(testing_support::ui::pressKeys("Escape"));

    ASSERT_TRUE(clickWord(artifacts() / "audit-open.png", statusBar, "Audit"));
    ASSERT_TRUE(waitForText(panel, "Audit Log", "audit-panel"));
    ASSERT_TRUE(clickWord(artifacts() / "audit-close.png", statusBar, "Audit"));
    ASSERT_TRUE(headless_test::waitFor([&] {
        auto shot = testing_support::ui::Screenshot::captureScreen(artifacts() / "audit-closed.png");
        return shot && shot->ocr(panel).find("Audit Log") == std::string::npos;
    }));
    ASSERT_TRUE(clickWord(artifacts() / "audit-reopen.png", statusBar, "Audit"));
    ASSERT_TRUE(clickWord(artifacts() / "audit-search.png", panel, "Search"));
    ASSERT_TRUE(testing_support::ui::typeKeys("queue"));
    // "Queue" in the monospaced rows reads as "Queve" to the OCR.
    EXPECT_TRUE(waitForText(panel, "task submitted", "audit-search"));
    EXPECT_TRUE(waitForText(panel, "task completed", "audit-search"));
    ASSERT_TRUE(testing_support::ui::pressKeys("ctrl+a"));  // the search emptied again
    ASSERT_TRUE(testing_support::ui::pressKeys("BackSpace"));
    EXPECT_EQ(app->stop(), 0);
}

// Clearing the log leaves the rest of the window drawn and the older day files readable.
TEST_F(E2e, AuditClear) {
    writeProgram("claude", "[ \"$1\" = --version ] && { echo 1.0.0; exit 0; }\nsleep 15");
    testing_support::write_file(home() / ".config/kessa/session.json",
                                R"({"activeWorkspaceId": "", "workspaces": [], "closedWorkspaces": []})");
    auto app = startApp({"--tick-ms", "500"});
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    const Rect panel = panelArea(*window);
    testing_support::write_file(home() / "task.txt", "Say hello from the queue");
    ASSERT_EQ(kessa({"queue", "submit", (home() / "task.txt").string()}).code, 0);
    ASSERT_TRUE(testing_support::ui::clickScreen(window->x + window->width / 2, window->y + window->height / 2));
    ASSERT_TRUE(testing_support::ui::pressKeys("ctrl+shift+a"));
    ASSERT_TRUE(waitForText(panel, "Audit Log", "audit-panel"));
    ASSERT_TRUE(clickWord(artifacts() / "audit-clear.png", panel, "Clear"));
    // Return answers the question only once it is on screen; earlier it goes to the window.
    ASSERT_TRUE(waitForText({window->x, window->y, window->width, window->height}, "Clear Audit Log", "audit-ask"));
    ASSERT_TRUE(testing_support::ui::pressKeys("Return"));
    EXPECT_TRUE(waitForText(panel, "Audit log cleared", "audit-cleared"));
    EXPECT_TRUE(waitForText({window->x, window->y + 40, 240, 120}, "Workspaces", "audit-cleared-sidebar"));
    // The range buttons' small grey row escapes the OCR: "7d" sits right under "Export JSON".
    ASSERT_TRUE(clickWord(artifacts() / "audit-7d.png", panel, "Export", 0, 30));
    EXPECT_TRUE(waitForText(panel, "task submitted", "audit-7d"));
    EXPECT_EQ(app->stop(), 0);
}

}  // namespace
}  // namespace e2e
