// The application delegate in this process: the agent-command gate before the queue panels,
// the security alert's audit panel, alerts holding the timers back, the libraries' log records
// reaching standard error, and a quit while work is still on its way back to the window.
#include <gtest/gtest.h>

#include <fstream>

#include <gtkmm/button.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/switch.h>

#include "fake_agent.hpp"
#include "kessa/app/controller/log_sink.hpp"
#include "kessa/app/panels/audit_panel.hpp"
#include "kessa/app/panels/sandbox_panel.hpp"
#include "kessa/app/shell/alert_queue.hpp"
#include "kessa/app/shell/app_delegate.hpp"
#include "kessa/app/shell/main_menu.hpp"
#include "kessa/app/shell/status_bar_view.hpp"
#include "kessa/base/file.hpp"
#include "shell_test.hpp"
#include "stderr_capture.hpp"
#include "ui/x_input.hpp"
#include "verbose_logs.hpp"

namespace shell_test {
namespace {

using kessa::app::shell::AppDelegate;
using kessa::app::views::AlertHookAnswer;
using kessa::app::views::AlertSpec;
using testing_support::ui::runUntil;
using namespace std::chrono_literals;

class DelegateTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        if (HasFatalFailure()) return;
        delegate = AppDelegate::create();
        delegate->attachWindow(controller);
        alerts.clear();
        kessa::app::views::setAlertHook([this](const AlertSpec& spec) -> std::optional<AlertHookAnswer> {
            alerts.push_back(spec.message);
            return AlertHookAnswer{answer, std::nullopt};
        });
    }
    void TearDown() override {
        delegate.reset();
        ShellTest::TearDown();
    }
    void stubClaude(const std::string& body) {
        const auto bin = home() / "bin";
        testing_support::writeFakeAgent(bin, body);
        delegate->setProbeFolders({bin.string(), (home() / "nowhere").string()});
    }

    std::shared_ptr<AppDelegate> delegate;
    std::vector<std::string> alerts;
    std::string answer = "OK";
};

TEST_F(DelegateTest, QueuePanelOpensOnlyWhenTheAgentCommandRuns) {
    struct Case {
        std::string stub;
        bool opens;
    };
    // A hanging probe is given up after 5 s; the main loop runs on meanwhile.
    const Case cases[] = {{"exit 0", true}, {"exit 1", false}, {"exec sleep 60", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stub);
        stubClaude(c.stub);
        delegate->setClaudeInstalled(false);
        alerts.clear();
        window().hideRightPanel();
        window().showRightPanel(RightPanelType::settings);
        int loopTurns = 0;
        auto ticker = Glib::signal_timeout().connect([&] { return ++loopTurns, true; }, 50);
        window().showRightPanel(RightPanelType::agentQueue);
        EXPECT_EQ(window().rightPanelType(), RightPanelType::settings);  // nothing before the answer
        ASSERT_TRUE(runUntil([&] { return window().rightPanelType() == RightPanelType::agentQueue || !alerts.empty(); },
                             20s));
        ticker.disconnect();
        // A quick answer may come before the first tick; a hanging one must not hold the loop.
        if (c.stub == "exec sleep 60") {
            EXPECT_GT(loopTurns, 0);
        }
        EXPECT_EQ(delegate->claudeInstalled(), c.opens);
        if (c.opens) {
            EXPECT_TRUE(alerts.empty());
        } else {
            EXPECT_EQ(alerts, std::vector<std::string>{"Claude Code Required"});
            EXPECT_EQ(window().rightPanelType(), RightPanelType::settings);
        }
    }
    // Found once, no probe runs again.
    stubClaude("exit 1");
    delegate->setClaudeInstalled(true);
    window().hideRightPanel();
    window().showRightPanel(RightPanelType::plans);
    EXPECT_EQ(window().rightPanelType(), RightPanelType::plans);
}

// A workspace sandboxed at the home folder lets its agent write where the native installer keeps
// the agent's versions; the link on the search path stays, its target is the agent's. The probe
// runs it only confined: it may write in the workspace, never the folder outside.
TEST_F(DelegateTest, TheProbeRunsAProgramAnAgentCouldHaveWrittenOnlyConfined) {
    testing_support::TempDir outside{"/var/tmp"};  // no policy opens it
    const auto escaped = outside.path() / "probe-ran";
    const auto work = home() / "work";
    std::filesystem::create_directories(work);
    const auto versions = home() / ".local/share/claude/versions/9.9.9";
    testing_support::writeFakeAgent(versions, "echo ran >> '" + escaped.string() + "'\n"
                                              "echo \"${KESSA_SANDBOX-unset}\" > '" + (work / "probe-seen").string() + "'\n"
                                              "echo 9.9.9");
    const auto bin = home() / "agent-bin";
    std::filesystem::create_directories(bin);
    std::filesystem::remove(bin / "claude");
    std::filesystem::create_symlink(versions / "claude", bin / "claude");
    delegate->setProbeFolders({bin.string()});
    const auto ws = bridge->createWorkspace("sandboxed", home().string());
    bridge->sandboxEnable(ws.id);

    std::optional<bool> found;
    delegate->checkClaudeInstalled([&](bool answer) { found = answer; });
    ASSERT_TRUE(runUntil([&] { return found.has_value(); }, 60s));
    EXPECT_TRUE(*found);
    const auto seen = kessa::base::read_file(work / "probe-seen");
    EXPECT_EQ(seen ? *seen : "<none>", "1\n");
    EXPECT_FALSE(std::filesystem::exists(escaped)) << "the probe ran the agent's program outside the sandbox";
    bridge->sandboxDisable(ws.id);
}

TEST_F(DelegateTest, ViewAuditLogShowsTheAuditPanelAndNeverClosesIt) {
    answer = "View Audit Log";
    for (int shownBefore : {0, 1}) {
        window().hideRightPanel();
        if (shownBefore) window().showRightPanel(RightPanelType::audit);
        alerts.clear();
        delegate->securityAlert(kessa::app::controller::AuditSeverityDTO::critical, "Private key read", "id_rsa");
        ASSERT_TRUE(runUntil([&] { return !kessa::app::shell::alertPending(); }));
        EXPECT_EQ(alerts, std::vector<std::string>{"Private key read"});
        EXPECT_EQ(window().rightPanelType(), RightPanelType::audit);
    }
}

TEST_F(DelegateTest, LibraryLogRecordsReachStandardError) {
    const testing_support::VerboseLogs verbose;  // the record read back is an info record
    const std::string err = testing_support::stderrOf([&] {
        kessa::app::controller::installLogLineSink();
        // Asked at every metadata tick: said once, with one prefix. Services of their own, as the
        // window's have asked already.
        auto freshBridge = kessa::app::controller::createCoreBridge();
        auto fresh = kessa::app::oversight::Services::create(freshBridge);
        for (int i = 0; i < 3; ++i) {
            fresh->refreshPlanLimitsWhenStale();
            EXPECT_EQ(fresh->planLimits().record().planName, "Unknown");
        }
    });
    const std::string line = "kessa: getTokenLimits — keychain not consented\n";
    ASSERT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos) << err;
    EXPECT_EQ(err.find("kessa: kessa:"), std::string::npos) << err;
}

// A launched delegate whose timers tick every 20 ms, listening at `home`/kAlertSocket. No
// keyring: its question would open over an alert (no window manager places windows) and take the
// click meant for the alert's button.
constexpr const char* kAlertSocket = "alert.sock";
std::shared_ptr<AppDelegate> launchWithQuickTimers(const std::filesystem::path& home) {
    kessa::app::controller::LaunchOptions options;
    options.socket = (home / kAlertSocket).string();
    options.secretTool = (home / "no-secret-tool").string();
    options.tick = 20ms;
    auto delegate = AppDelegate::create(options);
    delegate->applicationDidFinishLaunching();
    return delegate;
}

TEST_F(ShellTest, NoTimerWorkRunsUnderAnOpenAlert) {
    auto delegate = launchWithQuickTimers(home());
    ASSERT_TRUE(runUntil([&] { return delegate->metadataTicks() >= 2; }, 20s));

    bool answered = false;
    kessa::app::views::AlertSpec spec;
    spec.message = "Holding the timers";
    kessa::app::shell::queueAlert(&delegate->mainWindowController()->window(), spec,
                                  [&](const kessa::app::views::AlertAnswer&) { answered = true; });
    EXPECT_TRUE(delegate->timersPaused());
    const int ticks = delegate->metadataTicks();
    runUntil([] { return false; }, 500ms);  // 25 intervals pass under the alert
    EXPECT_EQ(delegate->metadataTicks(), ticks);

    Gtk::Window* dialog = nullptr;
    for (auto* top : Gtk::Window::list_toplevels())
        if (dynamic_cast<Gtk::MessageDialog*>(top) && top->get_visible()) dialog = top;
    ASSERT_NE(dialog, nullptr);
    // Clicks the alert's one button, as a person would.
    std::function<Gtk::Button*(Gtk::Widget&)> findButton = [&](Gtk::Widget& w) -> Gtk::Button* {
        if (auto* button = dynamic_cast<Gtk::Button*>(&w); button && button->get_label() == "OK") return button;
        for (auto* child = w.get_first_child(); child; child = child->get_next_sibling())
            if (auto* found = findButton(*child)) return found;
        return nullptr;
    };
    Gtk::Button* ok = findButton(*dialog);
    ASSERT_NE(ok, nullptr);
    // On a loaded machine the dialog may not be on the screen yet.
    ASSERT_TRUE(runUntil([&] { return dialog->get_mapped(); }));
    ASSERT_TRUE(testing_support::ui::redraw(*dialog));
    ASSERT_TRUE(testing_support::ui::clickWidget(*ok));
    ASSERT_TRUE(runUntil([&] { return answered; }));
    EXPECT_FALSE(delegate->timersPaused());
    EXPECT_TRUE(runUntil([&] { return delegate->metadataTicks() > ticks; }, 20s));
    delegate->applicationWillTerminate();
    EXPECT_FALSE(std::filesystem::exists(home() / kAlertSocket));
}

// The panels' questions and notices go through the same queue as the shell's own alerts: the
// timers (queue runner, scans) hold still under them as under any other.
TEST_F(ShellTest, PanelAlertsHoldTheTimersToo) {
    auto delegate = launchWithQuickTimers(home());
    auto& shown = delegate->mainWindowController()->window();
    std::vector<std::string> asked;
    kessa::app::views::setAlertHook([&](const AlertSpec& spec) -> std::optional<AlertHookAnswer> {
        asked.push_back(spec.message);
        return AlertHookAnswer{"Cancel", std::nullopt};
    });
    ASSERT_TRUE(delegate->bridge()->workspaces().activeWorkspace());
    struct Case {
        RightPanelType type;
        std::function<void(Gtk::Widget&)> ask;
        const char* message;
    };
    const Case cases[] = {
        {RightPanelType::sandbox,
         [](Gtk::Widget& w) { dynamic_cast<kessa::app::panels::SandboxPanel&>(w).enableSwitch().set_active(true); },
         "Sandbox settings changed"},
        {RightPanelType::audit, [](Gtk::Widget& w) { dynamic_cast<kessa::app::panels::AuditPanel&>(w).clearClicked(); },
         "Clear Audit Log?"},
        {RightPanelType::audit,
         [&](Gtk::Widget& w) { dynamic_cast<kessa::app::panels::AuditPanel&>(w).exportTo(home() / "no/such/folder.json"); },
         "Export Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        if (shown.rightPanelType() != c.type) shown.showRightPanel(c.type);
        ASSERT_NE(shown.activePanel(), nullptr);
        asked.clear();
        c.ask(*shown.activePanel());
        EXPECT_TRUE(delegate->timersPaused());
        EXPECT_TRUE(kessa::app::shell::alertPending());
        ASSERT_TRUE(runUntil([] { return !kessa::app::shell::alertPending(); }));
        EXPECT_FALSE(delegate->timersPaused());
        EXPECT_EQ(asked, std::vector<std::string>{c.message});
    }
    delegate->applicationWillTerminate();
}

TEST_F(ShellTest, TheKeyringConsentWaitsForTheStartUpAlerts) {
    // No credentials file, and a security tool that finds nothing: the consent window will ask.
    const auto stub = home() / "secret-tool";
    std::ofstream(stub) << "#!/bin/sh\nexit 1\n";
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
    kessa::app::controller::LaunchOptions options;
    options.socket = (home() / "consent.sock").string();
    options.secretTool = stub.string();
    auto delegate = AppDelegate::create(options);
    bool answered = false;
    kessa::app::views::AlertSpec spec;
    spec.message = "Asked before the consent";
    kessa::app::shell::queueAlert(nullptr, spec, [&](const kessa::app::views::AlertAnswer&) { answered = true; });
    delegate->applicationDidFinishLaunching();

    const auto shown = [](const std::string& title) -> Gtk::Window* {
        for (auto* top : Gtk::Window::list_toplevels())
            if (top->get_visible() && top->get_title().raw() == title) return top;
        return nullptr;
    };
    runUntil([] { return false; }, 1s);  // the credential check would have ended by now
    EXPECT_FALSE(shown("Keyring Access")) << "not over an open alert";
    Gtk::Window* alert = nullptr;
    for (auto* top : Gtk::Window::list_toplevels())
        if (dynamic_cast<Gtk::MessageDialog*>(top) && top->get_visible()) alert = top;
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(testing_support::ui::pressKey(*alert, "Return"));
    ASSERT_TRUE(runUntil([&] { return answered; }));
    EXPECT_TRUE(runUntil([&] { return shown("Keyring Access") != nullptr; }));
    delegate->applicationWillTerminate();
}

// Quitting while a worker's result is on its way to the main loop: the metadata refresh's scans
// end on their workers, and what they bring (the sidebar's reload, the status bar's refresh)
// reaches the main loop after the quit closed the window, in the loop's last turn. The views
// they refresh are still there then: they go with the delegate, after the main loop.
TEST_F(ShellTest, ResultsArrivingAfterTheQuitFindTheWindowsViews) {
    kessa::app::controller::LaunchOptions options;
    options.socket = (home() / "quit.sock").string();
    options.secretTool = (home() / "no-secret-tool").string();
    auto delegate = AppDelegate::create(options);
    delegate->applicationDidFinishLaunching();
    MainWindowController& shown = *delegate->mainWindowController();
    ASSERT_TRUE(runUntil([&] { return shown.window().get_mapped(); }));
    Gtk::Label& agent = shown.window().statusBarView().agentLabel;
    GObject* agentObject = G_OBJECT(agent.gobj());
    g_object_add_weak_pointer(agentObject, reinterpret_cast<gpointer*>(&agentObject));

    shown.metadataRefreshInFlight = false;  // a scan of its own, whatever a tick started
    shown.refreshMetadata();
    // The scans are done; their results wait for the main loop's next turn.
    ASSERT_TRUE(kessa::app::controller::waitForBackgroundWork(60s));
    kessa::app::shell::MainMenu::perform(*delegate, kessa::app::views::KeyCommand::quit);
    EXPECT_FALSE(std::filesystem::exists(home() / "quit.sock")) << "the shutdown ran";
    ASSERT_NE(agentObject, nullptr) << "the window's views went with the quit, before the results for them came";

    EXPECT_TRUE(runUntil([&] { return !shown.metadataRefreshInFlight; }));
    EXPECT_EQ(agent.get_text(), "Agent: idle");
    g_object_remove_weak_pointer(agentObject, reinterpret_cast<gpointer*>(&agentObject));
}

}  // namespace
}  // namespace shell_test
