// The sandbox panel over a real CoreBridge: the controls follow the active workspace's policy,
// every change reaches the policy and asks to restart (paths do not), "Restart" starts the
// workspace's shells again in place under the policy it holds, and a missing launcher is said
// under "Enabled:".
#include <algorithm>
#include <csignal>
#include <fstream>
#include <optional>
#include <tuple>

#include <glibmm/main.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/switch.h>

#include "kessa/base/paths.hpp"
#include "kessa/sandbox/agents.hpp"
#include "kessa/sandbox/container.hpp"
#include "kessa/sandbox/layers.hpp"
#include "kessa/app/oversight/confined_launch.hpp"
#include "kessa/app/panels/sandbox_panel.hpp"
#include "panels_test.hpp"
#include "process_tree.hpp"

namespace {

namespace fs = std::filesystem;
using kessa::app::controller::EnforcementLevelDTO;
using kessa::app::controller::SandboxInfoDTO;
using kessa::app::panels::SandboxPanel;
using List = SandboxPanel::PathList;

constexpr const char* kRestartQuestion = "Sandbox settings changed";

class SandboxPanelTest : public PanelsTest {
protected:
    void SetUp() override {
        PanelsTest::SetUp();
        if (HasFatalFailure()) return;
        folder = home() / "api";
        fs::create_directories(folder);
        workspaceId = bridge->createWorkspace("api", folder.string()).id;
        // A launcher where the bridge looks: no warning unless a test takes it away.
        launcherFolder = home() / "launcher";
        fs::create_directories(launcherFolder);
        std::ofstream(launcherFolder / "kessa-sandbox-exec") << "#!/bin/sh\nexit 126\n";
        fs::permissions(launcherFolder / "kessa-sandbox-exec", fs::perms::owner_all);
        bridge->setSandboxLauncherSearch({launcherFolder / "kessa", launcherFolder / "kessa-sandbox-exec"});
        kessa::app::views::setAlertHook([this](const kessa::app::views::AlertSpec& spec) {
            asked.push_back(spec.message);
            told.push_back(spec.informativeText);
            // No answer: the question shows as it would to the user and waits.
            if (answer.empty()) return std::optional<kessa::app::views::AlertHookAnswer>();
            return std::optional<kessa::app::views::AlertHookAnswer>({answer, std::nullopt});
        });
    }
    SandboxPanel& sandboxPanel() { return showPanel<SandboxPanel>(context()); }

    // The paths a list draws, top to bottom.
    std::vector<std::string> shownPaths(SandboxPanel& panel, List list) {
        testing_support::ui::redraw(*window);
        return testing_support::ui::shownTexts(panel.pathList(list));
    }
    // Runs the main loop until the alert answers given so far have run: they come on idle
    // callbacks, which run in the order they were added.
    void settle() {
        bool reached = false;
        Glib::signal_idle().connect_once([&] { reached = true; });
        ASSERT_TRUE(testing_support::ui::runUntil([&] { return reached; }));
    }
    bool controlsEnabled(SandboxPanel& panel) {
        return panel.enforcementPopup().get_sensitive() && panel.networkSwitch().get_sensitive();
    }

    fs::path folder, launcherFolder;
    std::string workspaceId;
    std::string answer = "Cancel";  // empty: the question waits for the user
    std::vector<std::string> asked;
    std::vector<std::string> told;  // the questions' texts
};

TEST_F(SandboxPanelTest, SwitchingOnFillsTheDefaultListsEnablesTheControlsAndAsksToRestart) {
    auto& panel = sandboxPanel();
    EXPECT_FALSE(panel.enableSwitch().get_active());
    EXPECT_FALSE(panel.networkSwitch().get_active());
    EXPECT_EQ(panel.enforcementPopup().get_selected(), 0u) << "Permissive";
    EXPECT_FALSE(panel.enforcementPopup().get_sensitive());
    EXPECT_FALSE(panel.networkSwitch().get_sensitive());
    for (List list : {List::readOnly, List::readWrite, List::denied}) EXPECT_TRUE(shownPaths(panel, list).empty());
    const auto texts = textsOf(panel);
    for (const char* text : {"Sandbox", "Enabled:", "Enforcement:", "Network:", "Read-Only Paths", "Read-Write Paths",
                             "Denied Paths", "Add\u2026"})
        EXPECT_TRUE(has(texts, text)) << text;
    screenshot("off");

    answer.clear();  // the question stays open while the panel is looked at
    ASSERT_TRUE(testing_support::ui::clickWidget(panel.enableSwitch()));
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return bridge->sandboxPolicies().isSandboxed(workspaceId); }));
    const auto policy = bridge->sandboxPolicies().find(workspaceId);
    ASSERT_TRUE(policy);
    EXPECT_EQ(asked, std::vector<std::string>{kRestartQuestion});
    // What a restart loses, and that the shell's history is not among it.
    EXPECT_EQ(told, std::vector<std::string>{"Restart this workspace to apply the new sandbox settings? All terminals "
                                             "will be closed \u2014 running processes and scroll position will be lost. "
                                             "Command history is kept: a sandboxed shell keeps its own, started from a "
                                             "copy of yours."});
    EXPECT_TRUE(controlsEnabled(panel));
    EXPECT_TRUE(panel.networkSwitch().get_active());
    EXPECT_EQ(panel.enforcementPopup().get_selected(), 1u) << "Enforcing";
    EXPECT_FALSE(policy->readOnlyPaths.empty());
    EXPECT_EQ(panel.paths(List::readOnly), policy->readOnlyPaths);
    EXPECT_EQ(panel.paths(List::readWrite), policy->readWritePaths);
    EXPECT_EQ(panel.paths(List::denied), policy->deniedPaths);
    EXPECT_TRUE(has(shownPaths(panel, List::readOnly), "/usr"));
    EXPECT_TRUE(has(shownPaths(panel, List::denied), (home() / ".ssh").string()));
    screenshot("on");

    // Escape answers "Cancel": the workspace stays, and so do its unconfined shells.
    Gtk::Window* question = nullptr;
    ASSERT_TRUE(testing_support::ui::runUntil([&] {
        for (auto* w : Gtk::Window::list_toplevels())
            if (w != window.get() && w->get_mapped()) question = w;
        return question != nullptr;
    }));
    ASSERT_TRUE(testing_support::ui::pressKey(*question, "Escape"));
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return !bridge->sandboxPolicies().isSandboxed(workspaceId); }));
    EXPECT_EQ(bridge->workspaces().list().size(), 1u) << "Cancel: the workspace stays";
    EXPECT_EQ(bridge->workspaces().activeId(), workspaceId);
    EXPECT_FALSE(panel.enableSwitch().get_active());
    EXPECT_FALSE(controlsEnabled(panel));
}

TEST_F(SandboxPanelTest, EachControlChangeReachesThePolicyAndAsksToRestart) {
    struct Case {
        const char* name;
        std::function<void(SandboxPanel&)> change;
        EnforcementLevelDTO enforcement;
        bool network;
    };
    const std::vector<Case> table{
        {"Strict", [](SandboxPanel& p) { p.enforcementPopup().set_selected(2); }, EnforcementLevelDTO::strict, true},
        {"Permissive", [](SandboxPanel& p) { p.enforcementPopup().set_selected(0); }, EnforcementLevelDTO::permissive, true},
        {"Enforcing", [](SandboxPanel& p) { p.enforcementPopup().set_selected(1); }, EnforcementLevelDTO::enforcing, true},
        {"network off", [](SandboxPanel& p) { p.networkSwitch().set_active(false); }, EnforcementLevelDTO::enforcing, false},
    };
    bridge->sandboxEnable(workspaceId);
    auto& panel = sandboxPanel();
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        asked.clear();
        c.change(panel);
        const auto policy = bridge->sandboxPolicies().find(workspaceId);
        ASSERT_TRUE(policy);
        EXPECT_EQ(policy->enforcement, c.enforcement);
        EXPECT_EQ(policy->allowNetwork, c.network);
        EXPECT_EQ(asked, std::vector<std::string>{kRestartQuestion});
    }
    // The drop-down as a person uses it: its list opens and "Strict" is clicked.
    asked.clear();
    ASSERT_TRUE(testing_support::ui::clickWidget(panel.enforcementPopup()));
    Gtk::Widget* strict = nullptr;
    ASSERT_TRUE(testing_support::ui::runUntil([&] {
        for (auto* w : testing_support::ui::findAll(panel.enforcementPopup(), [](Gtk::Widget& w) {
                 auto* label = dynamic_cast<Gtk::Label*>(&w);
                 return label && w.get_mapped() && label->get_text() == "Strict";
             }))
            strict = w;
        return strict != nullptr;
    }));
    screenshot("levels");
    ASSERT_TRUE(testing_support::ui::clickWidget(*strict));
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return !asked.empty(); }));
    EXPECT_EQ(bridge->sandboxPolicies().find(workspaceId)->enforcement, EnforcementLevelDTO::strict);
    EXPECT_EQ(asked, std::vector<std::string>{kRestartQuestion});
}

TEST_F(SandboxPanelTest, AddedFoldersAreListedAsChosenWithoutARestartQuestion) {
    bridge->sandboxEnable(workspaceId);
    auto& panel = sandboxPanel();
    std::vector<std::string> messages;
    std::optional<std::string> chosen = "/srv/data";
    panel.folderChooserOverride = [&](std::string_view message) {
        messages.emplace_back(message);
        return chosen;
    };
    const auto before = *bridge->sandboxPolicies().find(workspaceId);
    ASSERT_TRUE(testing_support::ui::clickWidget(panel.addButton(List::readOnly)));
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return messages.size() == 1; }));
    ASSERT_TRUE(testing_support::ui::clickWidget(panel.addButton(List::readOnly)));
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return messages.size() == 2; }));
    panel.addRwPath();
    panel.addDeniedPath();
    chosen.reset();  // cancelled: nothing
    panel.addDeniedPath();

    EXPECT_EQ(messages, (std::vector<std::string>{"Select folder for read-only access", "Select folder for read-only access",
                                                  "Select folder for read-write access", "Select folder to deny access",
                                                  "Select folder to deny access"}));
    const auto policy = *bridge->sandboxPolicies().find(workspaceId);
    auto with = [](std::vector<std::string> list, std::vector<std::string> added) {
        list.insert(list.end(), added.begin(), added.end());
        return list;
    };
    EXPECT_EQ(policy.readOnlyPaths, with(before.readOnlyPaths, {"/srv/data", "/srv/data"}));
    EXPECT_EQ(policy.readWritePaths, with(before.readWritePaths, {"/srv/data"}));
    EXPECT_EQ(policy.deniedPaths, with(before.deniedPaths, {"/srv/data"}));
    EXPECT_EQ(panel.paths(List::readOnly), policy.readOnlyPaths);
    EXPECT_EQ(panel.paths(List::denied), policy.deniedPaths);
    EXPECT_TRUE(asked.empty());

    // With the sandbox off the path has nowhere to go.
    bridge->sandboxDisable(workspaceId);
    panel.reload();
    chosen = "/srv/other";
    panel.addRoPath();
    EXPECT_FALSE(bridge->sandboxPolicies().find(workspaceId));
    EXPECT_TRUE(panel.paths(List::readOnly).empty());
}

TEST_F(SandboxPanelTest, TheFolderChooserOpensWithItsMessageAndACancelChangesNothing) {
    bridge->sandboxEnable(workspaceId);
    auto& panel = sandboxPanel();
    const auto before = *bridge->sandboxPolicies().find(workspaceId);
    ASSERT_TRUE(testing_support::ui::clickWidget(panel.addButton(List::denied)));
    Gtk::Window* chooser = nullptr;
    ASSERT_TRUE(testing_support::ui::runUntil([&] {
        for (auto* w : Gtk::Window::list_toplevels())
            if (w->get_title() == "Select folder to deny access" && w->get_mapped()) chooser = w;
        return chooser != nullptr;
    }));
    testing_support::ui::Screenshot::capture(*chooser, artifacts() / "chooser.png");
    ASSERT_TRUE(testing_support::ui::pressKey(*chooser, "Escape"));
    ASSERT_TRUE(testing_support::ui::runUntil([&] {
        for (auto* w : Gtk::Window::list_toplevels())
            if (w->get_title() == "Select folder to deny access" && w->get_mapped()) return false;
        return true;
    }));
    EXPECT_EQ(bridge->sandboxPolicies().find(workspaceId)->deniedPaths, before.deniedPaths);
    EXPECT_TRUE(asked.empty());
}

TEST_F(SandboxPanelTest, TheActiveWorkspaceDecidesWhatIsShownAndEdited) {
    SandboxInfoDTO strict;
    strict.enabled = true;
    strict.readOnlyPaths = {"/opt/first"};
    strict.enforcement = EnforcementLevelDTO::strict;
    // The workspace made again with this policy, as a sandbox restart makes it.
    bridge->closeWorkspace(workspaceId);
    workspaceId = bridge->createWorkspace("api", folder.string(), strict).id;
    const std::string second = bridge->createWorkspace("web", folder.string()).id;
    auto& panel = sandboxPanel();
    EXPECT_FALSE(panel.enableSwitch().get_active()) << "the second workspace has no policy";
    EXPECT_TRUE(panel.paths(List::readOnly).empty());

    bridge->selectWorkspace(workspaceId);
    panel.reload();
    EXPECT_TRUE(panel.enableSwitch().get_active());
    EXPECT_EQ(panel.enforcementPopup().get_selected(), 2u);
    EXPECT_EQ(shownPaths(panel, List::readOnly), std::vector<std::string>{"/opt/first"});

    // An edit goes to the workspace active at that moment.
    bridge->selectWorkspace(second);
    bridge->sandboxEnable(second);
    panel.reload();
    panel.networkSwitch().set_active(false);
    EXPECT_FALSE(bridge->sandboxPolicies().find(second)->allowNetwork);
    EXPECT_FALSE(bridge->sandboxPolicies().find(workspaceId)->allowNetwork) << "untouched (never allowed)";
    EXPECT_EQ(bridge->sandboxPolicies().find(workspaceId)->enforcement, EnforcementLevelDTO::strict);

    // Without any workspace: nothing shows anew, nothing can be changed.
    bridge->closeWorkspace(second);
    bridge->closeWorkspace(workspaceId);
    panel.reload();
    EXPECT_FALSE(panel.enableSwitch().get_sensitive());
    EXPECT_FALSE(panel.addButton(List::readOnly).get_sensitive());
    const auto policies = bridge->sandboxPolicies().policies().size();
    asked.clear();
    panel.enableChanged();
    panel.enforcementChanged();
    panel.addRoPath();
    EXPECT_EQ(bridge->sandboxPolicies().policies().size(), policies);
    EXPECT_TRUE(asked.empty());
}

TEST_F(SandboxPanelTest, AMissingLauncherIsSaidUnderEnabledWithoutRecordingAnEvent) {
    const fs::path empty = home() / "empty";
    fs::create_directories(empty);
    struct Case {
        const char* name;
        bool enabled;
        fs::path launcherFolder;
        bool warning;
    };
    const std::vector<Case> table{
        {"enabled, launcher found", true, launcherFolder, false},
        {"enabled, no launcher", true, empty, true},
        {"off, no launcher", false, empty, false},
    };
    auto& panel = sandboxPanel();
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        if (c.enabled)
            bridge->sandboxEnable(workspaceId);
        else
            bridge->sandboxDisable(workspaceId);
        bridge->setSandboxLauncherSearch({c.launcherFolder / "kessa", c.launcherFolder / "kessa-sandbox-exec"});
        const auto events = bridge->auditLog().events().size();
        panel.reload();
        testing_support::ui::redraw(*window);
        EXPECT_EQ(panel.launcherWarning().get_mapped(), c.warning);
        EXPECT_EQ(has(textsOf(panel), "kessa-sandbox-exec not found \u2014 new shells here will not start"), c.warning);
        EXPECT_EQ(bridge->auditLog().events().size(), events) << "no SandboxUnavailable for looking";
        if (c.warning) screenshot("no-launcher");
    }
}

// "Restart" keeps the workspace (its id, its panes, no history entry) and asks the views to start
// its shells again; "Cancel" asks for nothing.
TEST_F(SandboxPanelTest, RestartStartsTheWorkspacesShellsAgainUnderThePolicyItHolds) {
    struct Case {
        const char* name;
        std::function<void(SandboxPanel&)> change;
        std::string answer;
        bool restarted;
        std::optional<EnforcementLevelDTO> policy;  // of the active workspace afterwards
    };
    const std::vector<Case> table{
        {"switched on, Restart", [](SandboxPanel& p) { p.enableSwitch().set_active(true); }, "Restart", true,
         EnforcementLevelDTO::enforcing},
        {"Strict, Restart", [](SandboxPanel& p) { p.enforcementPopup().set_selected(2); }, "Restart", true,
         EnforcementLevelDTO::strict},
        // The running shells are strict still: so is the policy.
        {"Permissive, Cancel", [](SandboxPanel& p) { p.enforcementPopup().set_selected(0); }, "Cancel", false,
         EnforcementLevelDTO::strict},
        {"switched off, Restart", [](SandboxPanel& p) { p.enableSwitch().set_active(false); }, "Restart", true,
         std::nullopt},
    };
    std::vector<std::string> restarts;
    bridge->workspaces().signalShellsRestarted().connect([&](const std::string& id) { restarts.push_back(id); });
    auto& panel = sandboxPanel();
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        answer = c.answer;
        restarts.clear();
        c.change(panel);
        settle();
        const auto active = bridge->workspaces().activeWorkspace();
        ASSERT_TRUE(active);
        EXPECT_EQ(active->id, workspaceId);
        EXPECT_EQ(restarts, c.restarted ? std::vector<std::string>{workspaceId} : std::vector<std::string>{});
        EXPECT_EQ(bridge->workspaces().list().size(), 1u);
        EXPECT_TRUE(bridge->workspaces().closed().empty()) << "nothing was closed";
        EXPECT_EQ(active->title, "api");
        EXPECT_EQ(active->cwd, folder.string());
        const auto policy = controller_test::copyOf(bridge->sandboxPolicies().find(active->id));
        ASSERT_EQ(policy.has_value(), c.policy.has_value());
        if (policy) {
            EXPECT_EQ(policy->enforcement, *c.policy);
            EXPECT_EQ(policy->rootDir, folder.string());
            EXPECT_TRUE(policy->enabled);
        }
        // The window reloads the shown panel on the list change; here the test does.
        panel.reload();
        EXPECT_EQ(panel.enableSwitch().get_active(), c.policy.has_value());
    }
}

// A path added asks nothing, yet reaches no running shell: the notice says so under "Enabled:",
// and its "Restart" asks the question, whose "Restart" starts the shells again; once they run
// under the policy, the notice goes.
TEST_F(SandboxPanelTest, ANoticeSaysWhenRunningShellsAreNotUnderThePolicyAndOffersRestart) {
    bridge->sandboxEnable(workspaceId);
    testing_support::TempDir bin;
    testing_support::ProcessTree shell("exec sleep 60", bin.path());
    bridge->shellStarted(workspaceId, "P1", static_cast<std::uint32_t>(shell.pid()),
                         controller_test::copyOf(bridge->sandboxPolicies().find(workspaceId)));
    auto& panel = sandboxPanel();
    EXPECT_FALSE(panel.shellsNotice().get_visible()) << "the shell runs under the policy shown";

    panel.folderChooserOverride = [](std::string_view) { return std::optional<std::string>("/srv/data"); };
    panel.addRoPath();
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return panel.shellsNotice().get_mapped(); }));
    EXPECT_EQ(panel.shellsNoticeText().get_text().raw(),
              "Running shells under earlier sandbox settings: 1 of 1; these apply once the workspace restarts.");
    EXPECT_TRUE(asked.empty());

    answer = "Cancel";  // changes nothing: the policy shown is the one to apply
    ASSERT_TRUE(testing_support::ui::clickWidget(panel.restartButton()));
    settle();
    EXPECT_EQ(asked, std::vector<std::string>{kRestartQuestion});
    EXPECT_EQ(bridge->sandboxPolicies().find(workspaceId)->readOnlyPaths.back(), "/srv/data");
    EXPECT_EQ(bridge->workspaces().activeId(), workspaceId);

    // The workspace view's part, which this test has none of: the old shell ends, a new one
    // starts under the policy in force.
    std::optional<testing_support::ProcessTree> restarted;
    bridge->workspaces().signalShellsRestarted().connect([&](const std::string& id) {
        ::kill(shell.pid(), SIGKILL);
        restarted.emplace("exec sleep 60", bin.path());
        bridge->shellStarted(id, "P1", static_cast<std::uint32_t>(restarted->pid()),
                             controller_test::copyOf(bridge->sandboxPolicies().find(id)));
    });
    answer = "Restart";
    ASSERT_TRUE(testing_support::ui::clickWidget(panel.restartButton()));
    settle();
    ASSERT_TRUE(restarted) << "the shells were asked to start again";
    EXPECT_EQ(bridge->workspaces().activeId(), workspaceId);
    EXPECT_EQ(bridge->sandboxPolicies().find(workspaceId)->readOnlyPaths.back(), "/srv/data");
    EXPECT_TRUE(bridge->workspaces().closed().empty());
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return !panel.shellsNotice().get_visible(); }))
        << "the shell runs under the policy shown";
}

// "Cancel" leaves the running shells as they were: the policy, the switch and what the controls
// show go back to what those shells have, never showing a sandbox that is not in force.
TEST_F(SandboxPanelTest, CancelPutsThePolicyBackToWhatTheRunningShellsHave) {
    struct Case {
        const char* name;
        bool on;  // the sandbox before the change
        std::function<void(SandboxPanel&)> change;
    };
    const std::vector<Case> table{
        {"switched on", false, [](SandboxPanel& p) { p.enableSwitch().set_active(true); }},
        {"switched off", true, [](SandboxPanel& p) { p.enableSwitch().set_active(false); }},
        {"Permissive", true, [](SandboxPanel& p) { p.enforcementPopup().set_selected(0); }},
        {"network on", true, [](SandboxPanel& p) { p.networkSwitch().set_active(true); }},
    };
    const auto fields = [](const std::optional<SandboxInfoDTO>& p) {
        return p ? std::make_tuple(true, p->enabled, p->rootDir, p->readOnlyPaths, p->readWritePaths, p->deniedPaths,
                                   p->allowNetwork, p->enforcement)
                 : std::make_tuple(false, false, std::string(), std::vector<std::string>(), std::vector<std::string>(),
                                   std::vector<std::string>(), false, EnforcementLevelDTO::enforcing);
    };
    auto& panel = sandboxPanel();
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        if (c.on) {
            // The default lists with a folder added, as the panel's "Add…" makes them.
            bridge->sandboxEnable(workspaceId);
            bridge->sandboxAllowPath(workspaceId, "/srv/data", true);
            bridge->sandboxSetEnforcement(workspaceId, "strict");
            bridge->sandboxSetNetwork(workspaceId, false);
        } else {
            bridge->sandboxDisable(workspaceId);
        }
        const auto before = controller_test::copyOf(bridge->sandboxPolicies().find(workspaceId));
        panel.reload();
        asked.clear();
        c.change(panel);
        ASSERT_EQ(asked, std::vector<std::string>{kRestartQuestion});
        settle();
        EXPECT_EQ(bridge->workspaces().list().size(), 1u);
        EXPECT_EQ(bridge->workspaces().activeId(), workspaceId);
        EXPECT_EQ(fields(controller_test::copyOf(bridge->sandboxPolicies().find(workspaceId))), fields(before));
        EXPECT_EQ(bridge->sandboxPolicies().isSandboxed(workspaceId), before.has_value());
        EXPECT_EQ(panel.enableSwitch().get_active(), before.has_value());
        EXPECT_EQ(panel.networkSwitch().get_active(), before && before->allowNetwork);
        EXPECT_EQ(panel.enforcementPopup().get_selected(), before ? 2u : 0u);
        EXPECT_EQ(panel.paths(List::readWrite), before ? before->readWritePaths : std::vector<std::string>{});
    }
}

TEST_F(SandboxPanelTest, AThousandPathsScrollWithAFewRowsAndLongOnesLoseTheirMiddle) {
    bridge->sandboxEnable(workspaceId);
    const std::string longPath = "/very/" + std::string(200, 'x') + "/end";
    for (int i = 0; i < 1000; ++i) bridge->sandboxAllowPath(workspaceId, "/data/" + std::to_string(i), false);
    bridge->sandboxDenyPath(workspaceId, longPath);
    auto& panel = sandboxPanel();
    auto& list = panel.pathList(List::readOnly);
    testing_support::ui::redraw(*window);
    EXPECT_EQ(list.get_height(), 80 - 2) << "inside its 1-pixel frame";
    EXPECT_LE(list.rowWidgets(), 6u);
    list.vadjustment()->set_value(list.vadjustment()->get_upper());
    const auto shown = shownPaths(panel, List::readOnly);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "/data/999");
    EXPECT_LE(list.rowWidgets(), 6u);

    auto& denied = panel.pathList(List::denied);
    denied.vadjustment()->set_value(denied.vadjustment()->get_upper());
    testing_support::ui::redraw(*window);
    auto* label = testing_support::ui::shownLabel(denied, longPath);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->get_ellipsize(), Pango::EllipsizeMode::MIDDLE);
    EXPECT_TRUE(label->get_layout()->is_ellipsized());
    screenshot("many-paths");
}

// The wheel scrolls the panel wherever the pointer is: a list with nothing to scroll hands it on
// at once, one that scrolls takes it until its end and then hands it on.
TEST_F(SandboxPanelTest, TheWheelScrollsThePanelOverItsListsToo) {
    window->set_default_size(360, 520);
    auto& panel = sandboxPanel();
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(panel.pathList(List::readWrite).get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
    ASSERT_NE(scroller, nullptr);
    const auto outer = scroller->get_vadjustment();
    ASSERT_TRUE(testing_support::ui::redraw(*window));
    ASSERT_GT(outer->get_upper(), outer->get_page_size()) << "the panel is taller than its window";
    // One notch down with the pointer on the middle of `list`, placed where it is drawn now.
    const auto wheelOver = [&](Gtk::Widget& list) {
        double x = 0, y = 0;
        EXPECT_TRUE(list.translate_coordinates(*window, list.get_width() / 2.0, list.get_height() / 2.0, x, y));
        EXPECT_GT(y, 0);
        EXPECT_LT(y, window->get_height());
        EXPECT_TRUE(testing_support::ui::click(*window, static_cast<int>(x), static_cast<int>(y), 5));
        testing_support::ui::runUntil([] { return !Glib::MainContext::get_default()->pending(); }, std::chrono::milliseconds(300));
        testing_support::ui::redraw(*window);
    };

    ASSERT_TRUE(panel.paths(List::readWrite).empty());
    wheelOver(panel.pathList(List::readWrite));
    EXPECT_TRUE(testing_support::ui::runUntil([&] { return outer->get_value() > 0; })) << "over an empty list";
    screenshot("wheel-over-empty-list");

    outer->set_value(0);
    bridge->sandboxEnable(workspaceId);
    auto& list = panel.pathList(List::readOnly);
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return panel.paths(List::readOnly).size() > 8; }));
    ASSERT_TRUE(testing_support::ui::redraw(*window));
    const auto inner = list.vadjustment();
    ASSERT_GT(inner->get_upper(), inner->get_page_size()) << "this list scrolls";
    wheelOver(list);
    EXPECT_GT(inner->get_value(), 0) << "the list takes the wheel first";
    EXPECT_EQ(outer->get_value(), 0);
    for (int notch = 0; notch < 200 && outer->get_value() == 0; ++notch) wheelOver(list);
    EXPECT_GT(outer->get_value(), 0) << "then hands it on";
    EXPECT_GE(inner->get_value(), inner->get_upper() - inner->get_page_size() - 0.5) << "at its end";
    screenshot("wheel-past-a-list");
}

// What no policy opens is listed under the policy's lists, and what this system cannot confine is
// said under "Enabled:", while the sandbox is on; a read-write path the user adds at a protected
// one takes it off the list, the application's state stays.
TEST_F(SandboxPanelTest, WhatIsAlwaysProtectedAndWhatThisSystemLacksAreShown) {
    auto& panel = sandboxPanel();
    EXPECT_TRUE(panel.keptPaths().empty());
    bridge->sandboxEnable(workspaceId);
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return !panel.keptPaths().empty(); }));
    const auto kept = panel.keptPaths();
    for (const char* path : {"~/.bashrc (read-only)", "~/.local/bin (read-only)", "~/.config/autostart (read-only)",
                             "~/.claude/settings.json (read-only)", "~/launcher (read-only)",  // the program tree
                             "~/.config/kessa (no access)"})
        EXPECT_TRUE(has(kept, path)) << path;
    EXPECT_FALSE(has(kept, "~/.config (read-only)")) << "the agents' folders are there";
    EXPECT_FALSE(panel.missingProtections().get_visible());

    bridge->setSandboxMissingProtections({"processes outside the sandbox can be signalled: needs Linux 6.12"});
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return panel.missingProtections().get_visible(); }));
    testing_support::ui::redraw(*window);
    EXPECT_TRUE(has(textsOf(panel),
                    "Not confined on this system:\n\u2022 processes outside the sandbox can be signalled: needs Linux 6.12"));
    EXPECT_FALSE(testing_support::ui::shownTexts(panel.keptList()).empty());
    screenshot("protections");

    bridge->sandboxAllowPath(workspaceId, (home() / ".config/nvim").string(), true);
    bridge->sandboxAllowPath(workspaceId, (home() / ".config/kessa").string(), true);
    panel.reload();
    EXPECT_TRUE(has(kept, "~/.config/nvim (read-only)"));
    EXPECT_FALSE(has(panel.keptPaths(), "~/.config/nvim (read-only)"));
    EXPECT_TRUE(has(panel.keptPaths(), "~/.config/kessa (no access)"));
}

// Where the sandbox keeps its writes apart, read on a worker each time the panel reloads: its own
// folder and size, the files of the user's it replaced, and a warning for the one login that now
// holds another account than the earlier copy kept.
TEST_F(SandboxPanelTest, KeptApartNamesTheLayerItsSizeTheReplacedFilesAndAnotherAccountsLogin) {
    bridge->sandboxEnable(workspaceId);
    const fs::path state = fs::weakly_canonical(home() / ".local/state");
    const fs::path own = kessa::sandbox::private_dir_for(state, fs::weakly_canonical(folder));
    const std::string noise = [] {
        std::string bytes(950'000, '\0');
        unsigned seed = 7;
        for (char& c : bytes) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
        return bytes;
    }();
    for (const char* name : {"layers/home/a", "layers/home/b", "layers/claude/c"})
        testing_support::write_file(own / name, noise);
    auto login = [](const std::string& account) {
        return R"({"tokens":{"access_token":"secret","account_id":")" + account + R"("}})";
    };
    const fs::path auth = fs::weakly_canonical(home()) / ".codex/auth.json";
    const fs::path replaced = state / "kessa/sandbox/replaced";
    testing_support::write_file(auth, login("account-b"));
    testing_support::write_file(replaced / "auth.json-1", login("account-a"));  // before the sandbox's login
    testing_support::write_file(replaced / "auth.json-2", login("account-b"));  // before a refresh of it
    testing_support::write_file(own / kessa::sandbox::kReplacedList,
                                auth.string() + "\t" + (replaced / "auth.json-1").string() + "\n" + auth.string() + "\t" +
                                    (replaced / "auth.json-2").string() + "\n");
    window->set_default_size(560, 900);
    auto& panel = sandboxPanel();
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return panel.layer().has_value(); }));
    // The paths below the home as "~/...", however the home is reached.
    const fs::path realHome = fs::weakly_canonical(home());
    auto tilde = [&](const fs::path& path) { return "~/" + path.lexically_relative(realHome).string(); };
    // "Size: 2.9 MB" on a disk of 4 KB blocks; a little more where the blocks are larger.
    auto shownSize = [&] {
        const std::string text = panel.keptApartText().get_text();
        const std::string head = "Folder: " + tilde(own) + "\nSize: ";
        if (text.rfind(head, 0) != 0 || text.size() < head.size() + 3 || text.substr(text.size() - 3) != " MB") return -1.0;
        return std::stod(text.substr(head.size()));
    };
    EXPECT_GE(shownSize(), 2.8) << panel.keptApartText().get_text();
    EXPECT_LE(shownSize(), 3.3) << panel.keptApartText().get_text();
    EXPECT_EQ(panel.replacedText().get_text().raw(),
              "Files of yours it replaced, newest last (the earlier copy kept):\n"
              "~/.codex/auth.json \u2192 " + tilde(replaced / "auth.json-1") + "\n"
              "~/.codex/auth.json \u2192 " + tilde(replaced / "auth.json-2"));
    EXPECT_TRUE(panel.accountWarning().get_visible());
    EXPECT_EQ(panel.accountWarning().get_text().raw(), "~/.codex/auth.json now holds another account's login (the earlier one is "
                                                 "kept at " + tilde(replaced / "auth.json-1") + ")");
    EXPECT_TRUE(has(textsOf(panel), "Kept Apart"));

    // Scrolled to the end, the warning shows in amber.
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(panel.keptApartText().get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
    ASSERT_NE(scroller, nullptr);
    testing_support::ui::redraw(*window);
    scroller->get_vadjustment()->set_value(scroller->get_vadjustment()->get_upper());
    testing_support::ui::redraw(*window);
    auto shot = screenshot("kept-apart");
    ASSERT_TRUE(shot);
    double x = 0, y = 0;
    ASSERT_TRUE(panel.accountWarning().translate_coordinates(*window, 0, 0, x, y));
    const auto amber = testing_support::ui::rgb255(0.984, 0.749, 0.141);
    bool found = false;
    for (int row = std::max(0, static_cast<int>(y) - 30);
         row < std::min(shot->height(), static_cast<int>(y) + panel.accountWarning().get_height() + 30) && !found; ++row)
        for (int column = 0; column < shot->width() && !found; ++column) found = shot->at(column, row).near(amber, 40);
    EXPECT_TRUE(found) << shot->file();

    // Read again when the panel reloads: what the sandbox wrote since counts.
    testing_support::write_file(own / "layers/home/d", noise + noise);
    const int reads = panel.layerReads();
    panel.reload();
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return panel.layerReads() > reads; }));
    EXPECT_GE(shownSize(), 4.7) << panel.keptApartText().get_text();

    // Another workspace's sandbox has kept nothing yet.
    const fs::path other = home() / "web";
    fs::create_directories(other);
    bridge->createWorkspace("web", other.string());
    ASSERT_TRUE(testing_support::ui::runUntil([&] {
        return std::string(panel.keptApartText().get_text()).find("Size: none yet") != std::string::npos;
    })) << panel.keptApartText().get_text();
    EXPECT_EQ(panel.replacedText().get_text().raw(), "Files of yours it replaced: none");
    EXPECT_FALSE(panel.accountWarning().get_visible());
}

// Under the policy, what the launcher itself plans for it, read from its --plan on a worker: shown
// as the panel opens, again after each edit, and the launcher's own words when it fails.
TEST_F(SandboxPanelTest, WhatTheSandboxAppliesIsTheLaunchersPlan) {
    const fs::path real = fs::read_symlink("/proc/self/exe").parent_path() / "kessa-sandbox-exec";
    bridge->setSandboxPlanCommand(kessa::app::oversight::planLaunch);
    bridge->setSandboxLauncherSearch({real.parent_path() / "kessa", real});
    fs::create_directories(home() / ".ssh");
    fs::create_directories(home() / "docs");
    testing_support::write_file(home() / ".claude/history.jsonl", "");
    bridge->sandboxEnable(workspaceId);
    window->set_default_size(560, 1500);
    auto& panel = sandboxPanel();
    auto shows = [&](const std::string& text) {
        return testing_support::ui::runUntil([&] { return std::string(panel.planText().get_text()).find(text) != std::string::npos; });
    };
    // The line of one kind, as shown.
    auto line = [&](const std::string& kind) {
        const std::string text = "\n" + panel.planText().get_text() + "\n";
        const auto at = text.find("\n" + kind + ": ");
        return at == std::string::npos ? std::string() : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    };
    // The test's home lies in /tmp, which the default policy makes writable: its entries are too.
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return line("writable").find("~/docs") != std::string::npos; }))
        << panel.planText().get_text();
    const std::string first = panel.planText().get_text();
    EXPECT_NE(line("writable").find("~/api"), std::string::npos) << first;
    EXPECT_NE(line("hidden").find("~/.ssh"), std::string::npos) << first;
    EXPECT_EQ(line("read-only").find("~/docs"), std::string::npos) << first;
    // The agents' state (claude's history and this workspace's folder of its projects, its
    // transcripts), and everything else of the home as the user has it, its writes kept apart.
    const std::string project = "~/.claude/projects/" + kessa::sandbox::project_folder_name(home() / "api");
    EXPECT_EQ(line("agents' state"), "agents' state: ~/.claude/history.jsonl, " + project) << first;
    EXPECT_EQ(line("yours, its writes kept apart"), "yours, its writes kept apart: ~, " + project + "/memory") << first;
    EXPECT_TRUE(has(textsOf(panel), "Outside the root and the read-write paths you added, the sandbox sees your files as "
                                    "they are and keeps whatever it writes there as its own; of the agents' folders only "
                                    "their state reaches yours, and of what they keep per project only this workspace's."));
    EXPECT_TRUE(has(textsOf(panel), "The git repositories in the root and the read-write paths are shared with your home, but "
                                    "what your git runs from them (settings, hooks) stays read-only, and one the sandbox makes "
                                    "there has its hooks and program settings moved aside when it ends."));
    EXPECT_NE(first.find("network: shared with this computer: the internet, and every service listening on its loopback"),
              std::string::npos)
        << first;
    EXPECT_TRUE(has(textsOf(panel), "What the Sandbox Applies"));
    auto shot = screenshot("plan");
    ASSERT_TRUE(shot);

    // Each edit asks again; what the status request answers is the same plan.
    bridge->sandboxSetNetwork(workspaceId, false);
    bridge->sandboxAllowPath(workspaceId, (home() / "docs").string(), false);
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return line("read-only").find("~/docs") != std::string::npos; }))
        << panel.planText().get_text();
    EXPECT_EQ(line("writable").find("~/docs"), std::string::npos) << panel.planText().get_text();
    EXPECT_EQ(line("network"), "network: none (a network of its own, with nothing in it)") << panel.planText().get_text();
    const auto status = bridge->handleRpcRequest("sandbox.status", std::nullopt, false).result->toJson();
    EXPECT_EQ(status.at("plan").at("network"), "none") << status.dump();
    const auto& readOnly = status.at("plan").at("read_only");
    EXPECT_NE(std::find(readOnly.begin(), readOnly.end(), (home() / "docs").string()), readOnly.end()) << status.dump();

    // A launcher that fails: its line is shown, and nothing of the old plan.
    const fs::path broken = home() / "broken";
    fs::create_directories(broken);
    std::ofstream(broken / "kessa-sandbox-exec") << "#!/bin/sh\necho 'kessa-sandbox-exec: the plan broke' >&2\nexit 126\n";
    fs::permissions(broken / "kessa-sandbox-exec", fs::perms::owner_all);
    bridge->setSandboxLauncherSearch({broken / "kessa", broken / "kessa-sandbox-exec"});
    bridge->refreshSandboxPlan(workspaceId);
    ASSERT_TRUE(shows("kessa-sandbox-exec gave no plan: kessa-sandbox-exec: the plan broke")) << panel.planText().get_text();
    EXPECT_EQ(std::string(panel.planText().get_text()).find("writable:"), std::string::npos);
    EXPECT_EQ(bridge->sandboxPolicies().plan(workspaceId)->error, "kessa-sandbox-exec: the plan broke");
    screenshot("plan-error");
}

}  // namespace
