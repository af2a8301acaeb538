// The token usage panel over a real CoreBridge: its text rules, the order of its sections by
// display mode, the per-workspace costs with shared folders counted once, the once-a-minute
// rebuild on an injected monotonic clock, and the shell's credential windows it leads to.
#include <fstream>

#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>

#include "cost_journal.hpp"
#include "kessa/app/panels/token_panel.hpp"
#include "kessa/app/shell/keyring_dialogs.hpp"
#include "iso_time.hpp"
#include "kessa/base/time.hpp"
#include "panels_test.hpp"

namespace {

using kessa::app::controller::QueueEntryInfoDTO;
using kessa::app::controller::QueueEntryStatusDTO;
using kessa::app::controller::TokenLimitsDTO;
using kessa::app::panels::TokenPanel;
using kessa::app::shell::KeyringDialogs;
using namespace std::chrono_literals;
namespace ui = testing_support::ui;

class TokenPanelTest : public PanelsTest {
protected:
    void SetUp() override {
        PanelsTest::SetUp();
        if (HasFatalFailure()) return;
        remake();
    }
    // A fresh controller. No security tool and, until planFrom writes one, no credentials file:
    // consent is refused at once, so no check still running can undo the consent a case sets.
    kessa::app::oversight::ToolPaths servicesTools() override {
        auto paths = tools();
        paths.secretTool = home() / "no-secret-tool";
        return paths;
    }
    // The panel over the controller's stores, with `ownQueue` in place of its queue when set.
    TokenPanel& tokenPanel() {
        auto shownContext = context();
        if (ownQueue) shownContext.stores.queue = *ownQueue;
        auto made = std::make_unique<TokenPanel>(shownContext, [this] { return now; });
        TokenPanel& shown = *made;
        panel = std::move(made);
        window->set_child(shown);
        EXPECT_TRUE(ui::show(*window));
        return shown;
    }
    std::vector<std::string> sections() {
        std::vector<std::string> out;
        for (const auto& texts : rowTexts("token-section")) out.push_back(texts.at(0));
        return out;
    }
    // The first row named `name`, as {name, value}.
    std::vector<std::string> row(const std::string& name) {
        for (auto& texts : rowTexts("token-row"))
            if (!texts.empty() && texts[0] == name) return texts;
        return {};
    }
    std::vector<std::string> lines() {
        std::vector<std::string> out;
        for (const auto& texts : rowTexts("token-line")) out.push_back(texts.at(0));
        return out;
    }
    std::vector<std::string> footnotes() {
        std::vector<std::string> out;
        for (auto* note : named("token-footnote")) out.push_back(dynamic_cast<Gtk::Label&>(*note).get_text().raw());
        return out;
    }

    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + 1h;
    std::unique_ptr<kessa::app::controller::AgentQueue> ownQueue;  // the base's TearDown drops the panel first
};

TEST_F(TokenPanelTest, TheLimitsSectionComesFirstOrLastByDisplayMode) {
    const auto wallNow = kessa::base::now_utc();
    struct Case {
        const char* name;
        std::optional<TokenLimitsDTO> limits;  // none: no consent
        std::string subscription, reply;       // what gives these limits
        std::vector<std::string> sections;
        std::vector<std::string> fiveHour;  // the "5-Hour Window" row; empty: none
        std::vector<std::string> lines;
        std::vector<std::string> footnotes;
    };
    const std::string apiNote =
        "Cost estimates below are approximate API-equivalent values. Actual costs may vary based on your plan.";
    const std::string billNote = "Costs are estimates based on public API pricing and may not reflect your actual bill.";
    const std::string resets = isoIn(2h + 5min + 30s, wallNow);
    const std::vector<Case> table{
        {"no consent", std::nullopt, "", "", {"Cost by Workspace", "Summary", "Token Limits"}, {},
         {"Could not read Claude Code credentials"}, {billNote}},
        {"utilization over 100", TokenLimitsDTO{"Pro", true, "utilization", 130.0, resets, std::nullopt, std::nullopt},
         "pro", R"({"five_hour":{"utilization":130.0,"resets_at":")" + resets + R"("}})",
         {"Usage", "Cost by Workspace", "Summary"},
         {"5-Hour Window", "100% used — resets in 2h 5m"},
         {},
         {apiNote, billNote}},
        {"team without figures", TokenLimitsDTO{"Team", true, "dollar", {}, {}, {}, {}}, "team", "{}",
         {"Cost by Workspace", "Summary", "Token Limits"}, {}, {"Usage data temporarily unavailable"},
         {"Usage reflects your allocation within the team pool.", billNote}},
        {"no caps", TokenLimitsDTO{"API", false, "dollar", {}, {}, {}, {}}, "api", "{}",
         {"Cost by Workspace", "Summary", "Token Limits"}, {}, {"No usage caps (Enterprise/API)"}, {billNote}},
    };
    // A fresh controller for each case (the first has no credentials, so no consent), and its panel.
    auto show = [&](const Case& c) -> TokenPanel& {
        remake();
        if (c.limits) {
            planFrom({{"subscriptionType", c.subscription}}, c.reply);
            EXPECT_EQ(services->planLimits().record(), *c.limits);
        }
        return tokenPanel();
    };
    TokenPanel* shown = nullptr;
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        shown = &show(c);
        shown->reload(true);
        EXPECT_EQ(sections(), c.sections);
        EXPECT_EQ(row("5-Hour Window"), c.fiveHour);
        EXPECT_EQ(lines(), c.lines);
        EXPECT_EQ(footnotes(), c.footnotes);
        EXPECT_EQ(row("No workspaces"), (std::vector<std::string>{"No workspaces", ""}));
        EXPECT_EQ(row("Plan"), (std::vector<std::string>{"Plan", c.limits ? c.limits->planName : "Unknown"}));
    }
    // The 130 % bar is full.
    auto bars = ui::findAll(*shown, [](Gtk::Widget& w) { return dynamic_cast<Gtk::ProgressBar*>(&w) != nullptr; });
    EXPECT_TRUE(bars.empty()) << "no bar without utilization";
    shown = &show(table[1]);
    shown->reload(true);
    bars = ui::findAll(*shown, [](Gtk::Widget& w) { return dynamic_cast<Gtk::ProgressBar*>(&w) != nullptr; });
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_DOUBLE_EQ(dynamic_cast<Gtk::ProgressBar&>(*bars[0]).get_fraction(), 1.0);
    const auto shot = screenshot("utilization");
    ASSERT_TRUE(shot);
}

TEST_F(TokenPanelTest, WorkspacesSharingAFolderCountOnceAndTheScopeIsStored) {
    const std::string shared = (home() / "shared").string(), other = (home() / "other").string(),
                      empty = (home() / "empty").string();
    for (const auto& folder : {shared, other, empty}) std::filesystem::create_directories(folder);
    // Queue entries with what their runs used, which only a queue carried over holds.
    ownQueue = std::make_unique<kessa::app::controller::AgentQueue>(kessa::app::controller::AgentQueue::HistoryRecorder{});
    for (auto status : {QueueEntryStatusDTO::running, QueueEntryStatusDTO::completed, QueueEntryStatusDTO::queued}) {
        QueueEntryInfoDTO entry;
        entry.id = "entry-" + std::to_string(ownQueue->entries().size());
        entry.status = status;
        entry.inputTokens = 10;
        entry.cacheReadTokens = 100;
        entry.estimatedCostUsd = 0.25;
        ownQueue->submit(entry);
    }
    // The agent's journals, written after the controller started (sonnet: $3 a million input
    // tokens, $15 a million output): the shared folder's session $0.033, its whole history $4.53
    // for 1.5M input tokens; the other's $0.003.
    testing_support::appendTokens(shared, 1'000, 2'000, testing_support::kThisSession);
    testing_support::appendTokens(shared, 1'499'000, 0, testing_support::kLongAgo);
    testing_support::appendTokens(other, 1'000, 0, testing_support::kThisSession);
    bridge->createWorkspace("one", shared);
    bridge->createWorkspace("two", shared);
    bridge->createWorkspace("three", other);
    bridge->createWorkspace("four", empty);
    services->refreshCostCacheAsync();
    ASSERT_TRUE(ui::runUntil([&] {
        return bridge->costs().forDirectory(shared).alltimeCostUsd > 0 && bridge->costs().forDirectory(other).sessionCostUsd > 0;
    }));

    auto& shown = tokenPanel();
    EXPECT_EQ(rowTexts("token-row"), (std::vector<std::vector<std::string>>{
                                         {"one", "$0.03"},
                                         {"two", "$0.03"},
                                         {"three", "<$0.01"},
                                         {"four", "$0.00"},
                                         {"Agent Queue", "$0.50"},
                                         {"Session Cost", "~$0.54"},
                                         {"Input Tokens", "2.0K"},
                                         {"Output Tokens", "2.0K"},
                                         {"Cache Read", "200"},
                                         {"Cache Write", "0"},
                                         {"Plan", "Unknown"},
                                     }));
    EXPECT_EQ(named("token-row").at(0)->get_tooltip_text().raw(), TokenPanel::costTooltip({1'000, 2'000, 0, 0}));
    EXPECT_EQ(named("token-row").at(2)->get_tooltip_text().raw(), TokenPanel::costTooltip({1'000, 0, 0, 0}));
    EXPECT_EQ(named("token-row").at(3)->get_tooltip_text().raw(), "No token usage recorded");

    shown.scopePopup().set_selected(1);
    EXPECT_EQ(bridge->configuration().values().at("cost-display-scope"), "all-time");
    EXPECT_EQ(row("one"), (std::vector<std::string>{"one", "$4.53"}));
    EXPECT_EQ(row("All-Time Cost"), (std::vector<std::string>{"All-Time Cost", "~$5.03"}));
    EXPECT_EQ(row("Input Tokens"), (std::vector<std::string>{"Input Tokens", "1.5M"}));
    EXPECT_TRUE(row("Session Cost").empty());
    shown.scopePopup().set_selected(0);
    EXPECT_EQ(bridge->configuration().values().at("cost-display-scope"), "session");
}

TEST_F(TokenPanelTest, ReloadsRebuildOnceAMinuteOrWhenTheLimitsChanged) {
    auto& shown = tokenPanel();
    const auto first = ui::hold(named("token-row"));
    bridge->createWorkspace("later", home().string());

    now += 30s;
    shown.reload();
    EXPECT_TRUE(ui::allInTree(first)) << "a reload 30 s later keeps the content";
    EXPECT_TRUE(row("later").empty());

    // Figures that arrived in the meantime are shown at once.
    planFrom({{"subscriptionType", "max"}}, R"({"five_hour":{"utilization":42.0}})");
    ASSERT_EQ(services->planLimits().record(),
              (TokenLimitsDTO{"Max (5x)", true, "utilization", 42.0, std::nullopt, std::nullopt, std::nullopt}));
    shown.reload();
    EXPECT_TRUE(ui::noneInTree(first));
    EXPECT_EQ(row("5-Hour Window"), (std::vector<std::string>{"5-Hour Window", "42% used"}));
    const auto second = ui::hold(named("token-row"));

    now += 31s;  // 61 s after the first rebuild
    shown.reload();
    EXPECT_TRUE(ui::noneInTree(second));
    EXPECT_EQ(row("later"), (std::vector<std::string>{"later", "$0.00"}));
}

// The panel with the shell's credential windows installed, as the application has it.
class TokenPanelDialogsTest : public TokenPanelTest {
protected:
    void SetUp() override {
        TokenPanelTest::SetUp();
        if (HasFatalFailure()) return;
        startRun();
    }
    // A new run of the application's controller: an answer to the consent window holds for one run.
    void startRun() {
        // No credentials file, and a security tool that finds nothing: consent needs the window.
        const auto stub = home() / "secret-tool";
        std::ofstream(stub) << "#!/bin/sh\nexit 1\n";
        std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
        remake();
        dialogs = std::make_shared<KeyringDialogs>([this] { return window.get(); });
        services->installCredentialDialogs(dialogs);
    }
    kessa::app::oversight::ToolPaths servicesTools() override {
        auto paths = tools();
        paths.secretTool = home() / "secret-tool";
        return paths;
    }
    // Waits for the dialog, shows what it says, and answers it with a click on the button labelled
    // `button` (or closes it).
    std::vector<std::string> answerDialog(const std::string& shotName, const std::optional<std::string>& button) {
        EXPECT_TRUE(ui::runUntil([&] { return dialogs->openDialog() && dialogs->openDialog()->get_mapped(); }));
        Gtk::Window* dialog = dialogs->openDialog();
        if (!dialog) return {};
        dialog->present();  // above the panel's window, which may have been shown after it
        EXPECT_TRUE(ui::redraw(*dialog));
        auto texts = ui::shownTexts(*dialog);
        EXPECT_TRUE(ui::Screenshot::capture(*dialog, artifacts() / (shotName + ".png")));
        if (button) {
            Gtk::Label* label = ui::shownLabel(*dialog, *button);
            EXPECT_TRUE(label && ui::clickWidget(*label->get_parent())) << *button;
        } else {
            dialog->close();
        }
        EXPECT_TRUE(ui::runUntil([&] { return dialogs->openDialog() == nullptr; }));
        return texts;
    }

    std::shared_ptr<KeyringDialogs> dialogs;
};

// The windows open over whatever the user is typing into: none of their buttons takes the keys and
// there is no default response, so nothing typed for the terminal answers them.
TEST_F(TokenPanelDialogsTest, TheWindowsOpenWithNoButtonFocusedSoNoKeyAnswers) {
    struct Case {
        const char* name;
        std::function<void(std::function<void()>)> open;  // opens the window; its argument runs on its answer
    };
    const Case cases[] = {
        {"consent", [&](std::function<void()> answered) { services->requestKeychainConsent([answered](bool) { answered(); }); }},
        {"notice", [&](std::function<void()> answered) { services->promptCredentialsRefresh(answered); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool answered = false;
        c.open([&] { answered = true; });
        ASSERT_TRUE(ui::runUntil([&] { return dialogs->openDialog() && dialogs->openDialog()->get_mapped(); }));
        Gtk::Window* dialog = dialogs->openDialog();
        dialog->present();
        ASSERT_TRUE(ui::redraw(*dialog));
        ui::runUntil([] { return false; }, std::chrono::milliseconds(300));  // whatever GTK does on showing it is done
        Gtk::Widget* focus = dialog->get_focus();
        EXPECT_TRUE(!focus || !dynamic_cast<Gtk::Button*>(focus)) << G_OBJECT_TYPE_NAME(focus->gobj());
        for (const char* key : {"space", "Return", "KP_Enter", "Tab", "Return", "Tab", "space", "ISO_Left_Tab", "Return"})
            ASSERT_TRUE(ui::pressKey(*dialog, key));
        ui::runUntil([&] { return answered; }, std::chrono::milliseconds(500));
        EXPECT_FALSE(answered);
        EXPECT_EQ(dialogs->openDialog(), dialog);
        dialog->close();
        EXPECT_TRUE(ui::runUntil([&] { return answered; }));
    }
}

TEST_F(TokenPanelDialogsTest, StaleCredentialsShowTheNoticeWhoseOkWithdrawsConsent) {
    // The vendor refuses the credentials twice: the plan they name is cached, and they are stale.
    planFrom({{"subscriptionType", "pro"}}, R"({"error":{"type":"authentication_error"}})", 2);
    ASSERT_EQ(services->planLimits().authFailures(), 2);
    ASSERT_TRUE(services->planLimits().credentialsStale());
    ASSERT_EQ(services->planLimits().cached(), (TokenLimitsDTO{"Pro", true, "dollar", {}, {}, {}, {}}));
    // Gone since: a consent asked again would need the window.
    std::filesystem::remove(home() / ".claude/.credentials.json");
    tokenPanel();
    const auto texts = answerDialog("credentials-refresh", "OK");
    EXPECT_TRUE(has(texts, "Credentials Need Refreshing"));
    EXPECT_TRUE(has(texts, "Your OAuth token expired or was revoked"));
    EXPECT_TRUE(has(texts, "OK"));
    EXPECT_TRUE(ui::runUntil([&] { return services->planLimits().authFailures() == 0; }));
    EXPECT_FALSE(services->planLimits().cached());
    EXPECT_TRUE(services->planLimits().credentialsStale()) << "the flag waits for the next successful fetch";
    EXPECT_EQ(services->planLimits().record().planName, "Unknown") << "consent withdrawn";
}

TEST_F(TokenPanelDialogsTest, TheConsentWindowAnswersByItsButtonsAndNoWhenClosed) {
    struct Case {
        const char* name;
        std::optional<std::string> button;  // none: the window is closed
        bool answer;
    };
    for (const Case& c : {Case{"closed", std::nullopt, false}, Case{"allow", "Allow Keyring Access", true},
                          Case{"not-now", "Not Now", false}}) {
        SCOPED_TRACE(c.name);
        startRun();  // an answer holds for its run: each case asks in a run of its own
        std::optional<bool> answer;
        services->requestKeychainConsent([&](bool allowed) { answer = allowed; });
        const auto texts = answerDialog(std::string("consent-") + c.name, c.button);
        for (const char* text : {"Keyring Access Required", "Allow Keyring Access", "Not Now",
                                 "All data stays local — nothing is sent externally"})
            EXPECT_TRUE(has(texts, text)) << text;
        EXPECT_TRUE(ui::runUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(answer, c.answer);
    }
}

}  // namespace
