// The status bar as a user reads it: the agent state and its colour over time, the cost in
// dollars or as the plan's five-hour share, the queue, processed and audit counts, the font
// size, the buttons' panels, and the leader indicator's two seconds.
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include <gtkmm/window.h>

#include "../controller/controller_fixture.hpp"
#include "cost_journal.hpp"
#include "fake_curl.hpp"
#include "running_agent.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/oversight/tool_paths.hpp"
#include "kessa/app/shell/main_window_controller.hpp"
#include "kessa/app/shell/status_bar_view.hpp"
#include "kessa/app/views/theme.hpp"
#include "ui/screenshot.hpp"
#include "ui/widget_test.hpp"
#include "ui/x_input.hpp"

namespace {

using kessa::app::controller::AgentQueue;
using kessa::app::controller::CoreBridge;
using kessa::app::controller::CoreBridgeParts;
using kessa::app::controller::QueueEntryInfoDTO;
using kessa::app::controller::QueueEntryStatusDTO;
using kessa::app::panels::RightPanelType;
using kessa::app::shell::StatusBarView;
using Role = kessa::app::views::KessaTheme::Role;
using testing_support::ui::runUntil;
using namespace std::chrono_literals;

std::string title(Gtk::Button& button) { return static_cast<Gtk::Label*>(button.get_child())->get_text(); }
bool painted(Gtk::Widget& widget, Role role) {
    return widget.has_css_class(std::string(kessa::app::views::KessaTheme::cssClass(role)));
}

// How many pixels of the area are drawn near `colour` (text strokes, anti-aliased at their edges).
int drawn(const testing_support::ui::Screenshot& shot, const testing_support::ui::Rect& area,
          const testing_support::ui::Rgb& colour) {
    int n = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
        for (int x = area.x; x < area.x + area.width; ++x) n += shot.at(x, y).near(colour, 40);
    return n;
}

class StatusBarTest : public testing_support::ui::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        if (HasFatalFailure()) return;
        kessa::app::views::KessaTheme::installStyle();
        remake();
    }
    void TearDown() override {
        if (window) window->hide();
        WidgetTest::TearDown();
    }
    // A fresh controller and its oversight services (their plan limits dated by `planLimitsClock`),
    // its workspace "one" at home, and its bar in the window; with `queue`, the bar shows that
    // queue in place of the controller's.
    void remake(std::function<kessa::base::Timestamp()> planLimitsClock = {}, std::unique_ptr<AgentQueue> queue = nullptr) {
        // The plan-limits request runs curl from this path, where a test may put a FakeCurl.
        kessa::app::oversight::ToolPaths tools;
        tools.curl = home() / "bin" / "curl";
        if (window) window->unset_child();
        services.reset();
        bridge = testing_support::bridgeWithoutFacade();
        services = kessa::app::oversight::Services::create(bridge, {.tools = tools, .planLimitsClock = std::move(planLimitsClock)});
        bridge->createWorkspace("one", home().string());
        ownQueue = std::move(queue);
        auto stores = bridge->stores();
        if (ownQueue) stores.queue = *ownQueue;
        bar = Gtk::make_managed<StatusBarView>(stores, services->planLimits(), [this] { return now; });
        if (!window) {
            window = std::make_unique<Gtk::Window>();
            window->set_default_size(900, 28);
        }
        window->set_child(*bar);
    }
    // A submitted entry brought to `status` as the runner and the user do.
    void addEntry(QueueEntryStatusDTO status) {
        const std::string id = bridge->queueSubmit("task", std::nullopt, 0);
        if (status == QueueEntryStatusDTO::cancelled) bridge->queueCancel(id);
        else if (status != QueueEntryStatusDTO::queued) bridge->queueUpdateStatus(id, status, std::nullopt);
    }
    // A queue of entries with what their runs cost, which only a queue carried over holds.
    static std::unique_ptr<AgentQueue> queueCosting(const std::vector<double>& costs,
                                                    QueueEntryStatusDTO status = QueueEntryStatusDTO::completed) {
        auto queue = std::make_unique<AgentQueue>(AgentQueue::HistoryRecorder{});
        for (double cost : costs) {
            QueueEntryInfoDTO entry;
            entry.id = "E" + std::to_string(queue->entries().size());
            entry.status = status;
            entry.estimatedCostUsd = cost;
            queue->submit(entry);
        }
        return queue;
    }
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::shared_ptr<CoreBridge> bridge;
    std::shared_ptr<kessa::app::oversight::Services> services;  // over the bridge
    std::unique_ptr<AgentQueue> ownQueue;  // outlives the window, whose bar may show it
    std::unique_ptr<Gtk::Window> window;
    StatusBarView* bar = nullptr;
};

TEST_F(StatusBarTest, IdleTexts) {
    EXPECT_EQ(bar->fontSizeLabel.get_text(), "13pt");  // until the first refresh
    bar->refresh();
    ASSERT_TRUE(testing_support::ui::show(*window));
    EXPECT_EQ(bar->agentLabel.get_text(), "Agent: idle");
    EXPECT_TRUE(painted(bar->agentLabel, Role::agentInactiveColor));
    EXPECT_FALSE(bar->agentSpinner.get_visible());
    EXPECT_EQ(title(bar->costButton), "$0.00");
    EXPECT_EQ(bar->costButton.get_tooltip_text(), "Token usage (Ctrl+Shift+U)");
    EXPECT_EQ(title(bar->queueButton), "Queue: 0");
    EXPECT_EQ(title(bar->plansButton), "Processed");
    EXPECT_EQ(title(bar->auditButton), "Audit (2)");  // the launch and the workspace
    EXPECT_EQ(bar->fontSizeLabel.get_text(), "14pt");
    EXPECT_EQ(bar->versionLabel.get_text(), "v0.1.0-beta.21");
    EXPECT_FALSE(bar->leaderLabel.get_visible());
    auto shot = testing_support::ui::Screenshot::capture(*window, artifacts() / "idle.png");
    ASSERT_TRUE(shot);
    EXPECT_NE(shot->ocr({0, 0, shot->width(), shot->height()}).find("Agent: idle"), std::string::npos);
}

TEST_F(StatusBarTest, AgentsTurnAmberAfterAMinuteOfActivity) {
    const testing_support::RunningAgent codex("codex"), claude("claude"), idle("vim");
    // Three terminals: the store keeps agents for panels of a workspace only.
    bridge->splitTerminal(kessa::app::controller::SplitOrientationDTO::horizontal);
    bridge->splitTerminal(kessa::app::controller::SplitOrientationDTO::horizontal);
    const auto panels = bridge->workspaces().activeTree()->allPanels();
    ASSERT_EQ(panels.size(), 3u);
    const std::string p1 = panels[0].id, p2 = panels[1].id, p3 = panels[2].id;
    services->updatePanelAgents({{p1, codex.shellPid(), codex.foregroundGroup()},
                                 {p2, claude.shellPid(), claude.foregroundGroup()},
                                 {p3, claude.shellPid(), claude.foregroundGroup()}});
    ASSERT_EQ(bridge->workspaces().panelAgents().size(), 3u);
    bar->refresh();
    EXPECT_EQ(bar->agentLabel.get_text(), "Agents: claude, codex");
    EXPECT_TRUE(painted(bar->agentLabel, Role::green));
    EXPECT_TRUE(bar->agentSpinner.get_visible());
    now += 60s;
    bar->refresh();
    EXPECT_TRUE(painted(bar->agentLabel, Role::green)) << "60 s is not yet more than 60 s";
    now += 1s;
    bar->refresh();
    EXPECT_TRUE(painted(bar->agentLabel, Role::amber));
    EXPECT_FALSE(painted(bar->agentLabel, Role::green));
    ASSERT_TRUE(testing_support::ui::show(*window));
    {
        auto shot = testing_support::ui::Screenshot::capture(*window, artifacts() / "amber.png");
        ASSERT_TRUE(shot);
        const testing_support::ui::Rect agent{0, 0, 200, shot->height()};
        EXPECT_GT(drawn(*shot, agent, testing_support::ui::rgb255(0.984, 0.749, 0.141)), 10);
        EXPECT_EQ(drawn(*shot, agent, testing_support::ui::rgb255(0.29, 0.871, 0.502)), 0);
    }

    services->updatePanelAgents({{p1, idle.shellPid(), idle.foregroundGroup()},
                                 {p2, idle.shellPid(), idle.foregroundGroup()},
                                 {p3, idle.shellPid(), idle.foregroundGroup()}});
    ASSERT_TRUE(bridge->workspaces().panelAgents().empty());
    bar->refresh();
    EXPECT_EQ(bar->agentLabel.get_text(), "Agent: idle");
    EXPECT_FALSE(bar->agentActiveTimestamp);
    EXPECT_FALSE(bar->agentSpinner.get_visible());

    // A queue task alone: the timer starts again from this refresh.
    addEntry(QueueEntryStatusDTO::running);
    now += 120s;
    bar->refresh();
    EXPECT_EQ(bar->agentLabel.get_text(), "Agent: active");
    EXPECT_TRUE(painted(bar->agentLabel, Role::green));
    services->updatePanelAgents({{p1, claude.shellPid(), claude.foregroundGroup()}});
    bar->refresh();
    EXPECT_EQ(bar->agentLabel.get_text(), "Agent: claude");
}

TEST_F(StatusBarTest, DollarTotals) {
    struct Case {
        std::vector<double> queueCosts;
        std::optional<std::string> scope;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt, "$1.25"},
        {{0.004}, "all-time", "$7.00"},
        {{0.004}, "session", "$1.25"},
        {{2.5, 0.25}, "lifetime", "$4.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        remake({}, queueCosting(c.queueCosts));
        // The agent's journal of the home folder, written since this controller started: $1.25
        // this session, $7.00 in all.
        std::filesystem::remove_all(home() / ".claude" / "projects");
        testing_support::appendUsage(home().string(), 1.25, testing_support::kThisSession);
        testing_support::appendUsage(home().string(), 5.75, testing_support::kLongAgo);
        // Two workspaces share the home folder: its session and all-time costs count once.
        bridge->createWorkspace("two", home().string());
        services->refreshCostCacheAsync();
        ASSERT_TRUE(runUntil([&] { return bridge->costs().forDirectory(home().string()).alltimeCostUsd > 0; }));
        if (c.scope) bridge->setConfigValue("cost-display-scope", *c.scope);
        bar->refresh();
        EXPECT_EQ(title(bar->costButton), c.shown);
    }
    // Small totals, with no cost in the cache.
    const std::vector<std::pair<double, std::string>> small = {{0.004, "<$0.01"}, {0.01, "$0.01"}, {0, "$0.00"}};
    for (const auto& [cost, shown] : small) {
        remake({}, queueCosting({cost}, QueueEntryStatusDTO::queued));
        bar->refresh();
        EXPECT_EQ(title(bar->costButton), shown) << cost;
        EXPECT_FALSE(painted(bar->costButton, Role::costColor));
    }
}

// claude keeps the journals of a folder with a dot, an underscore, a space and a non-ASCII letter
// in its path under a name with each of them (and each "/") as "-": the folder's cost is read there.
TEST_F(StatusBarTest, TheCostOfAFolderFromTheJournalFolderTheAgentNames) {
    const std::string cwd = (home() / "jo.doe" / "my_app v2" / "caf\u00e9").string();
    std::filesystem::create_directories(cwd);
    std::filesystem::remove_all(home() / ".claude" / "projects");  // an earlier test's journals
    const std::string name = std::regex_replace(home().string(), std::regex("[^A-Za-z0-9]"), "-") + "-jo-doe-my-app-v2-caf-";
    const auto journal = home() / ".claude" / "projects" / name / "s.jsonl";
    std::filesystem::create_directories(journal.parent_path());
    std::ofstream(journal) << R"({"type":"assistant","timestamp":")" << testing_support::kThisSession
                           << R"(","message":{"model":"claude-sonnet-4","usage":{"input_tokens":1000000}}})" << "\n";
    remake({}, queueCosting({}));
    bridge->createWorkspace("dotted", cwd);
    services->refreshCostCacheAsync();
    ASSERT_TRUE(runUntil([&] { return bridge->costs().forDirectory(cwd).alltimeCostUsd > 0; }));
    bar->refresh();
    EXPECT_EQ(title(bar->costButton), "$3.00");
}

TEST_F(StatusBarTest, PlanShareOfTheFiveHourWindow) {
    testing_support::TempHome curlHome(home());
    testing_support::FakeCurl curl(curlHome, "cat \"$HOME/reply\"");
    std::filesystem::create_directories(home() / "bin");
    std::filesystem::create_symlink(curl.executable(), home() / "bin" / "curl");  // where the bridge runs curl
    testing_support::write_file(curlHome.path() / ".claude/.credentials.json",
                                R"({"claudeAiOauth":{"accessToken":"t","subscriptionType":"pro"}})");
    auto clock = kessa::base::now_utc();
    remake([&clock] { return clock; }, queueCosting({3.2}));
    // The credentials file is there: the consent comes without a question.
    std::optional<bool> consented;
    services->requestKeychainConsent([&](bool answer) { consented = answer; });
    ASSERT_TRUE(runUntil([&] { return consented.has_value(); }));
    ASSERT_TRUE(*consented);

    struct Case {
        double used;
        std::string shown;
        std::optional<Role> tint;
    };
    const std::vector<Case> cases = {
        {50, "50% \u00b7 $10.00", std::nullopt},
        {59.9, "60% \u00b7 $11.98", std::nullopt},
        {60, "60% \u00b7 $12.00", Role::amber},
        {84.6, "85% \u00b7 $16.92", Role::amber},
        {85, "85% \u00b7 $17.00", Role::red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        testing_support::write_file(curlHome.path() / "reply",
                                    R"({"five_hour":{"utilization":)" + std::to_string(c.used) + "}}");
        clock += std::chrono::seconds(61);  // the last answer has expired
        services->refreshPlanLimitsWhenStale();  // the metadata tick's part
        ASSERT_TRUE(runUntil([&] {
            auto cached = services->planLimits().cached();
            return cached && cached->fiveHourUtilization && std::abs(*cached->fiveHourUtilization - c.used) < 1e-9;
        })) << curl.argv();
        bar->refresh();
        EXPECT_EQ(title(bar->costButton), c.shown);
        for (Role role : {Role::amber, Role::red}) EXPECT_EQ(painted(bar->costButton, role), c.tint == role);
    }
    clock += std::chrono::seconds(61);
    testing_support::write_file(curlHome.path() / "reply", R"({"five_hour":{"utilization":50}})");
    services->refreshPlanLimitsWhenStale();  // the metadata tick's part
    ASSERT_TRUE(runUntil([&] { return services->planLimits().cached()->fiveHourUtilization == 50.0; }));
    bar->refresh();
    EXPECT_EQ(bar->costButton.get_tooltip_text(), "5h utilization: 50% | ~$10.00 of plan used | $3.20 API equiv.");
}

// The bar shows what the plan-limits store holds, and none of its refreshes fetches; the window's
// metadata tick asks for a fetch, and only while the record is stale.
TEST_F(StatusBarTest, OnlyTheMetadataTickFetchesStalePlanLimits) {
    testing_support::TempHome curlHome(home());
    testing_support::FakeCurl curl(curlHome, "echo run >> \"$HOME/runs\"; cat \"$HOME/reply\"");
    std::filesystem::create_directories(home() / "bin");
    std::filesystem::remove(home() / "bin" / "curl");  // the one an earlier test of this home put there
    std::filesystem::create_symlink(curl.executable(), home() / "bin" / "curl");
    testing_support::write_file(curlHome.path() / ".claude/.credentials.json",
                                R"({"claudeAiOauth":{"accessToken":"t","subscriptionType":"pro"}})");
    testing_support::write_file(curlHome.path() / "reply", R"({"five_hour":{"utilization":50}})");
    auto clock = kessa::base::now_utc();
    remake([&clock] { return clock; });
    std::optional<bool> consented;
    services->requestKeychainConsent([&](bool answer) { consented = answer; });
    ASSERT_TRUE(runUntil([&] { return consented.has_value(); }));
    ASSERT_TRUE(*consented);
    const auto runs = [&] {
        const auto text = kessa::base::read_file(curlHome.path() / "runs");
        return text ? std::count(text->begin(), text->end(), '\n') : 0;
    };

    for (int i = 0; i < 3; ++i) bar->refresh();
    runUntil([] { return false; }, 500ms);  // time for a fetch to have started
    EXPECT_EQ(runs(), 0) << "a refresh of the bar fetched";
    EXPECT_FALSE(services->planLimits().cached());

    auto controller = kessa::app::shell::MainWindowController::create(services);
    controller->refreshMetadata();
    ASSERT_TRUE(runUntil([&] { return services->planLimits().cached().has_value(); }));
    EXPECT_EQ(runs(), 1);
    bar->refresh();
    EXPECT_EQ(title(bar->costButton), "50% \u00b7 $10.00") << "the bar shows the store's record";
    controller->refreshMetadata();  // the record is fresh: nothing to fetch
    runUntil([] { return false; }, 500ms);
    EXPECT_EQ(runs(), 1);
    clock += std::chrono::seconds(61);
    controller->refreshMetadata();
    EXPECT_TRUE(runUntil([&] { return runs() == 2; }));
}

TEST_F(StatusBarTest, CountsAndTheirPanels) {
    for (auto status : {QueueEntryStatusDTO::queued, QueueEntryStatusDTO::running, QueueEntryStatusDTO::completed,
                        QueueEntryStatusDTO::failed, QueueEntryStatusDTO::cancelled, QueueEntryStatusDTO::pausedByUser})
        addEntry(status);
    for (int i = 0; i < 12; ++i) {
        kessa::app::controller::AuditEventInfoDTO event;
        event.id = "A" + std::to_string(i);
        event.eventType = "FileAccess";
        bridge->appendAuditEvent(event);
    }
    bridge->setConfigValue("font-size", "15.9");
    bar->refresh();
    EXPECT_EQ(title(bar->queueButton), "Queue: 2");
    EXPECT_EQ(title(bar->plansButton), "Processed (2)");
    // And the launch's, the workspace's, the six submissions' and the cancel's.
    EXPECT_EQ(title(bar->auditButton), "Audit (21)");
    EXPECT_EQ(bar->fontSizeLabel.get_text(), "15pt");

    ASSERT_TRUE(testing_support::ui::show(*window));
    EXPECT_TRUE(testing_support::ui::Screenshot::capture(*window, artifacts() / "counts.png"));
    std::vector<RightPanelType> asked;
    bar->onShowPanel = [&](RightPanelType type) { asked.push_back(type); };
    for (Gtk::Button* button : {&bar->costButton, &bar->queueButton, &bar->plansButton, &bar->auditButton})
        ASSERT_TRUE(testing_support::ui::clickWidget(*button));
    ASSERT_TRUE(runUntil([&] { return asked.size() == 4; }));
    EXPECT_EQ(asked, (std::vector<RightPanelType>{RightPanelType::tokenUsage, RightPanelType::agentQueue,
                                                  RightPanelType::plans, RightPanelType::audit}));
}

// The bar re-reads the configuration for the keys it shows, and for no other.
TEST_F(StatusBarTest, RefreshesForTheConfigurationKeysItShowsOnly) {
    ASSERT_TRUE(testing_support::ui::show(*window));
    auto drain = [] { runUntil([] { return !Glib::MainContext::get_default()->pending(); }, 2s); };
    const struct {
        const char* key;
        const char* value;
        bool shown;
    } cases[] = {
        {"confirm-close", "false", false}, {"queue-mode", "manual", false}, {"ui-font-size", "15", false},
        {"font-size", "16", true},         {"cost-display-scope", "all-time", true},
        {"enterprise-monthly-cost", "90", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        drain();
        const int before = bar->refreshes();
        ASSERT_TRUE(bridge->setConfigValue(c.key, c.value));
        drain();
        EXPECT_EQ(bar->refreshes() - before, c.shown ? 1 : 0);
    }
    EXPECT_EQ(bar->fontSizeLabel.get_text(), "16pt");
    // The terminals' zoom shows as the size, until the configured size changes again.
    bridge->zoomTerminalFont(3);
    drain();
    EXPECT_EQ(bar->fontSizeLabel.get_text(), "19pt");
    ASSERT_TRUE(bridge->setConfigValue("font-size", "15"));
    drain();
    EXPECT_EQ(bar->fontSizeLabel.get_text(), "15pt");
}

// A file the last try could not write: the bar names it with the reason (once for all when they
// share it), in red, the whole paths in the tooltip; the warning follows the writes by itself,
// opens the notifications and goes once every file is written again.
TEST_F(StatusBarTest, FilesNotWrittenAreShownUntilWrittenAgain) {
    using kessa::app::controller::WriteJob;
    ASSERT_TRUE(testing_support::ui::show(*window));
    EXPECT_FALSE(bar->writeWarningButton.get_visible());
    const auto shown = [&] {
        runUntil([] { return !Glib::MainContext::get_default()->pending(); }, 2s);
        return bar->writeWarningButton.get_visible() ? title(bar->writeWarningButton) : std::string("(hidden)");
    };
    const std::string session = (home() / ".config/kessa/session.json").string();
    const std::string audit = (home() / ".config/kessa/audit/audit-2026-01-02.jsonl").string();
    bridge->writeFailed(WriteJob::session, session, "No space left on device");
    EXPECT_EQ(shown(), "Not saved (No space left on device): session.json");
    EXPECT_TRUE(painted(bar->writeWarningButton, Role::red));
    EXPECT_TRUE(testing_support::ui::Screenshot::capture(*window, artifacts() / "not-saved.png"));
    bridge->writeFailed(WriteJob::auditLog, audit, "No space left on device");
    EXPECT_EQ(shown(), "Not saved (No space left on device): session.json, audit-2026-01-02.jsonl");
    EXPECT_EQ(bar->writeWarningButton.get_tooltip_text().raw(), session + ": No space left on device\n" + audit +
                                                               ": No space left on device\nClick to show notifications panel");
    bridge->writeFailed(WriteJob::auditLog, audit, "Read-only file system");
    EXPECT_EQ(shown(), "Not saved: session.json (No space left on device); audit-2026-01-02.jsonl (Read-only file system)");

    std::vector<RightPanelType> asked;
    bar->onShowPanel = [&](RightPanelType type) { asked.push_back(type); };
    ASSERT_TRUE(testing_support::ui::clickWidget(bar->writeWarningButton));
    ASSERT_TRUE(runUntil([&] { return !asked.empty(); }));
    EXPECT_EQ(asked, std::vector<RightPanelType>{RightPanelType::notifications});

    bridge->writeSucceeded(WriteJob::session);
    EXPECT_EQ(shown(), "Not saved (Read-only file system): audit-2026-01-02.jsonl");
    bridge->writeSucceeded(WriteJob::auditLog);
    EXPECT_EQ(shown(), "(hidden)");
}

TEST_F(StatusBarTest, LeaderIndicatorHidesTwoSecondsAfterTheLastShow) {
    int hidden = 0;
    bar->onLeaderIndicatorHidden = [&] { ++hidden; };
    ASSERT_TRUE(testing_support::ui::show(*window));
    bar->showLeaderIndicator();
    EXPECT_TRUE(bar->leaderIndicatorShown());
    runUntil([] { return false; }, 1500ms);
    const int lateFirst = hidden;  // 1 only when the loop itself ran more than 2 s late
    bar->showLeaderIndicator();  // restarts the two seconds
    const auto second = std::chrono::steady_clock::now();
    runUntil([] { return false; }, 1000ms);
    // Past the first show's two seconds: still shown, unless the loop ran late.
    if (std::chrono::steady_clock::now() - second < 1900ms) {
        EXPECT_TRUE(bar->leaderIndicatorShown());
        EXPECT_EQ(hidden, lateFirst);
    }
    ASSERT_TRUE(runUntil([&] { return !bar->leaderIndicatorShown(); }));
    EXPECT_EQ(hidden, lateFirst + 1);

    bar->showLeaderIndicator();
    bar->hideLeaderIndicator();  // at once, and no second hide follows
    EXPECT_FALSE(bar->leaderIndicatorShown());
    runUntil([] { return false; }, 2500ms);
    EXPECT_EQ(hidden, lateFirst + 2);

    bar->showLeaderIndicator();
    auto shot = testing_support::ui::Screenshot::capture(*window, artifacts() / "leader.png");
    ASSERT_TRUE(shot);
    EXPECT_NE(shot->ocr({0, 0, 200, shot->height()}).find("LEADER"), std::string::npos);
}

}  // namespace
