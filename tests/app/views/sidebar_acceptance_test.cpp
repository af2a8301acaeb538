// The sidebar as a person meets it: 240 px beside the workspaces' terminals, three workspaces
// with a git branch, a cost, a listening port and a sandbox switched from the context menu, then
// collapsed to avatars and expanded again. Screenshots in the test's artifacts folder.
#include <chrono>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtkmm/settings.h>

#include "bridge_without_facade.hpp"
#include "cost_journal.hpp"
#include "free_port.hpp"
#include "git_repo.hpp"
#include "kessa/app/controller/port_scan.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/app/controller/background.hpp"
#include "kessa/app/views/alert.hpp"
#include "kessa/app/views/sidebar_view.hpp"
#include "kessa/app/views/workspace_row_view.hpp"
#include "kessa/app/views/workspace_view.hpp"
#include "launcher_check.hpp"
#include "terminal_test.hpp"
#include "ui/screenshot.hpp"
#include "ui/widget_find.hpp"
#include "ui/x_input.hpp"

namespace {

using namespace std::chrono_literals;
using kessa::app::views::SidebarView;
using kessa::app::views::SplitContainer;
using testing_support::ui::clickWidget;
using testing_support::ui::Rgb;
using testing_support::ui::runUntil;
using testing_support::ui::shownLabel;

// The workspace view with the few reads this test makes of it.
class Workspaces : public kessa::app::views::WorkspaceView {
public:
    using WorkspaceView::WorkspaceView;
    // Throws for an id without a container, so callers wait for shellReady() first, which checks
    // that the container and its first panel exist.
    SplitContainer& container(const std::string& id) { return *containers().at(id); }
    kessa::app::views::KessaTerminalView& terminal(const std::string& id) {
        return *container(id).panels.begin()->second.terminalView;
    }
    // Made for polling while the view is still building. The order of the terms matters: count()
    // guards the at() inside container(), and the empty() check guards the dereference of
    // panels.begin().
    bool shellReady(const std::string& id) {
        return containers().count(id) && !container(id).panels.empty() &&
               container(id).panels.begin()->second.terminalDelegate->shellReadyFired();
    }
    std::vector<std::int32_t> shellPids(const std::string& id) { return container(id).shellPids(); }
};

// Takes over the window that TerminalTest makes and puts the sidebar and the workspaces side by
// side in it. Both views work over the same bridge, so a change made through one of them or
// through the bridge reaches the other by way of the stores. The fixture owns the widgets itself,
// which is why TearDown detaches them before it destroys them.
class SidebarAcceptance : public TerminalTest {
protected:
    void SetUp() override {
        TerminalTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone. Without this check
        // the lines below would go on with a window that may not exist.
        if (HasFatalFailure()) return;
        // A window of our own: the sidebar beside the workspaces, over a fresh controller.
        window->unset_child();
        container.reset();
        // A home folder outside /tmp, which the sandbox opens to every shell.
        setEnv("HOME", outside.path().string());
        // The folder and the key file are there before any shell starts. The temporary stream
        // closes at the end of its statement, so the text is on disk by then. Whether that text
        // later appears in a terminal tells whether the shell could read the file.
        std::filesystem::create_directories(outside.path() / ".ssh");
        std::ofstream(outside.path() / ".ssh" / "id_test") << "SECRET-KEY-MATERIAL\n";
        bridge = testing_support::bridgeWithoutFacade();
        services = kessa::app::oversight::Services::create(bridge);
        window->set_default_size(1000, 640);
        sidebar = std::make_unique<SidebarView>(*bridge, bridge->stores());
        // Asks for a width of 240 px and leaves the height to the layout (-1). The pixel positions
        // and the width check in the test rest on this number.
        sidebar->set_size_request(240, -1);
        workspaces = std::make_unique<Workspaces>(services, bridge->stores());
        row = std::make_unique<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
        row->append(*sidebar);
        row->append(*workspaces);
        window->set_child(*row);
    }
    // The hook set by the test refers to a vector local to the test body, which is gone by now, so
    // it is cleared before anything else. The dark theme is a setting of the whole process and is
    // put back for the tests that follow.
    void TearDown() override {
        kessa::app::views::setAlertHook({});
        Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = false;
        // The window lets go of the box, the box of its two children, and then the owners destroy
        // them. The null checks cover a SetUp that stopped early.
        if (window) window->unset_child();
        if (row && sidebar) row->remove(*sidebar);
        if (row && workspaces) row->remove(*workspaces);
        workspaces.reset();
        sidebar.reset();
        TerminalTest::TearDown();
    }

    std::string idOf(const std::string& title) const {
        for (const auto& w : bridge->workspaces().list())
            if (w.title == title) return w.id;
        return {};
    }
    // The listening ports below the workspace's shells, read from /proc on a worker.
    std::vector<std::uint16_t> scanPorts(const std::string& id) {
        // The shell pids are read here on the calling thread and copied into the task, so the
        // worker touches no widget. The result comes back while runUntil() turns the loop. A scan
        // that is not done after 10 s gives an empty list, which a polling caller takes as "not
        // yet".
        auto owner = std::make_shared<int>(0);
        std::optional<std::vector<std::uint16_t>> found;
        kessa::app::controller::runInBackground(
            owner, [pids = workspaces->shellPids(id)] { return kessa::app::controller::scanListeningPorts(pids); },
            [&](int&, std::vector<std::uint16_t> ports) { found = std::move(ports); });
        runUntil([&] { return found.has_value(); }, 10s);
        return found.value_or(std::vector<std::uint16_t>{});
    }
    // Chooses a context-menu item of the workspace's row, as a person does.
    void chooseFromMenu(const std::string& title, const std::string& item) {
        // Button 3 on the title opens the menu, and the item is clicked once its label shows. A
        // failed ASSERT ends this helper but not its caller, so callers wait for the effect of the
        // item themselves.
        auto* label = shownLabel(*sidebar, title);
        ASSERT_NE(label, nullptr) << title;
        ASSERT_TRUE(clickWidget(*label, 3));
        ASSERT_TRUE(runUntil([&] { return shownLabel(*sidebar, item) != nullptr; })) << item;
        ASSERT_TRUE(clickWidget(*shownLabel(*sidebar, item)));
    }
    // Feeds the line to the shell as typed input and waits for the marker. The buffer is returned
    // even when the marker did not come within 10 s, so the caller has to check the text. The
    // terminal echoes the typed line too: a marker that stands in the line literally would be
    // found before the command has run.
    std::string runInShell(const std::string& id, const std::string& line, const std::string& marker) {
        auto& shell = workspaces->terminal(id);
        const std::string typed = line + "\n";
        vte_terminal_feed_child(shell.vte(), typed.c_str(), static_cast<gssize>(typed.size()));
        runUntil([&] { return shell.bufferText().find(marker) != std::string::npos; }, 10s);
        return shell.bufferText();
    }
    // Text and thin rings are antialiased, so callers ask for a minimum number of pixels near a
    // color instead of an exact match at one point. The right and bottom edges are excluded.
    static int countNear(const testing_support::ui::Screenshot& shot, const testing_support::ui::Rect& area,
                         const Rgb& color, int tolerance) {
        int n = 0;
        for (int y = area.y; y < area.y + area.height; ++y)
            for (int x = area.x; x < area.x + area.width; ++x)
                if (shot.at(x, y).near(color, tolerance)) ++n;
        return n;
    }
    // Maps the widget's top left corner to window coordinates, which are also those of the
    // window's screenshots. The widget must be laid out first, hence the redraw() before the
    // callers measure.
    testing_support::ui::Rect boundsIn(Gtk::Widget& widget) const {
        double x = 0, y = 0;
        widget.translate_coordinates(*window, 0, 0, x, y);
        return {static_cast<int>(x), static_cast<int>(y), widget.get_width(), widget.get_height()};
    }

    testing_support::TempDir outside{artifacts()};
    std::unique_ptr<Gtk::Box> row;  // made once GTK runs
    std::unique_ptr<SidebarView> sidebar;
    std::unique_ptr<Workspaces> workspaces;
};

// The stages build on one another, and the active workspace moves with them: "api" at first, "box"
// after its switch into the sandbox, "docs" after the click on its avatar, and "box" again when
// the sandbox is removed. Moving a stage changes what the later color checks should see.
TEST_F(SidebarAcceptance, WorkspacesWithBranchCostPortAndSandboxThenAvatars) {
    Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = true;
    testing_support::GitRepo repo;
    // The new branch and the write to tracked.txt after it are what the label "feature/x*" and its
    // amber color rest on further down.
    repo.git({"checkout", "-q", "-b", "feature/x"});
    std::ofstream(std::filesystem::path(repo.dir()) / "tracked.txt") << "changed\n";
    testing_support::TempDir docs;
    testing_support::TempDir boxFolder;

    // $1.23 spent in "api" long ago: all-time only.
    testing_support::appendUsage(repo.dir(), 1.23, testing_support::kLongAgo);
    // The usage lies outside this session, so "$1.23" shows under the all-time scope and would not
    // under the session scope.
    bridge->setConfigValue("cost-display-scope", "all-time");

    ASSERT_TRUE(testing_support::ui::show(*window));
    const auto api = bridge->createWorkspace("api", repo.dir()).id;
    const auto docsId = bridge->createWorkspace("docs", docs.path().string()).id;
    const auto box = bridge->createWorkspace("box", boxFolder.path().string()).id;
    ASSERT_TRUE(bridge->selectWorkspace(api));
    // Each workspace is switched to once so that its shell is up by the wait below. The last call
    // brings "api" back to the front, where the server is typed in.
    for (const auto& id : {api, docsId, box}) workspaces->switchToWorkspace(id);
    workspaces->switchToWorkspace(api);
    ASSERT_TRUE(runUntil([&] { return workspaces->shellReady(api) && workspaces->shellReady(docsId) &&
                                      workspaces->shellReady(box); }, 15s));

    // Both refreshes return before their results are there. The wait ends when the branch and the
    // cost have reached the stores, and the reload then draws rows from complete data. The check
    // for an empty list comes before locations[0].
    bridge->refreshGitInfoAsync();
    services->refreshCostCacheAsync();
    ASSERT_TRUE(runUntil([&] {
        const auto locations = bridge->workspaces().panelLocations(api);
        return !locations.empty() && locations[0].gitBranch && bridge->costs().forDirectory(repo.dir()).alltimeCostUsd > 0;
    }, 10s));
    sidebar->reloadWorkspaces();

    // A web server typed into api's terminal, its port found below the shell.
    auto& apiWrapper = *workspaces->container(api).panels.begin()->second.terminalWrapper;
    // The click below has to land on the terminal itself, so the overlay must be gone first.
    ASSERT_TRUE(runUntil([&] { return !apiWrapper.hasLoadingOverlay(); }, 10s));
    // Clicked until it holds the window's focus (X sends the keys to the window under the
    // pointer); a click landing while the pane still settles is sometimes lost.
    auto& apiTerminal = workspaces->terminal(api).widget();
    bool focused = false;
    // Three attempts of up to 2 s each, so about 6 s at worst. The loop ends with the first click
    // that brings the focus.
    for (int attempt = 0; attempt < 3 && !focused; ++attempt) {
        ASSERT_TRUE(clickWidget(apiTerminal));
        focused = runUntil([&] { return apiTerminal.is_focus(); }, 2s);
    }
    ASSERT_TRUE(focused) << "a click focuses the terminal";
    // A port free now, so a test running beside this one cannot hold it.
    const auto port = static_cast<std::uint16_t>(testing_support::freePort());
    const std::string badge = fmt::format(":{}", port);
    // Typed as X key events and not fed to the terminal as in runInShell(), so the focus won above
    // and the keyboard path are part of what is tested.
    ASSERT_TRUE(testing_support::ui::typeText(*window, fmt::format("python3 -m http.server {} --bind 127.0.0.1\n", port)));
    std::vector<std::uint16_t> ports;
    // Each poll runs a whole scan, and "ports" keeps the latest one. When the wait succeeds that
    // list holds the port, and it is handed to the bridge as it is.
    ASSERT_TRUE(runUntil([&] {
        ports = scanPorts(api);
        return std::find(ports.begin(), ports.end(), port) != ports.end();
    }, 15s)) << workspaces->terminal(api).bufferText();
    bridge->updatePorts(api, ports);

    // "box" into the sandbox from its menu while "api" is active.
    const pid_t oldShell = workspaces->terminal(box).pid();
    ASSERT_GT(oldShell, 0);
    std::vector<kessa::app::views::AlertSpec> alerts;
    // Answers with the first button, which confirms, and with no entry text. The specs are kept so
    // that the wording and the number of alerts can be checked.
    kessa::app::views::setAlertHook([&](const kessa::app::views::AlertSpec& spec) {
        alerts.push_back(spec);
        return std::optional<kessa::app::views::AlertHookAnswer>({spec.buttons.front(), std::nullopt});
    });
    chooseFromMenu("box", "Convert to Sandbox");
    ASSERT_TRUE(runUntil([&] { return bridge->sandboxPolicies().isSandboxed(box); }));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Convert to Sandbox?");
    EXPECT_EQ(alerts[0].informativeText,
              "This workspace will be sandboxed. All terminals will be closed and respawned with confinement \u2014 "
              "running processes and scroll position will be lost. Command history is kept: a sandboxed shell keeps "
              "its own, started from a copy of yours. Sensitive paths (.ssh, .aws, .gnupg, etc.) will be blocked.");
    EXPECT_EQ(alerts[0].style, kessa::app::views::AlertStyle::informational);
    EXPECT_EQ(bridge->workspaces().activeId(), box) << "made active before its terminals restart";
    // The end of the old shell is waited for before asking whether a shell is ready, so that the
    // readiness below speaks for its successor.
    EXPECT_TRUE(runUntil([&] { return processGone(oldShell); })) << "old shell " << oldShell;
    ASSERT_TRUE(runUntil([&] { return workspaces->shellReady(box); }, 10s));
    // The restarted shell is not left under its loading overlay.
    auto& boxWrapper = *workspaces->container(box).panels.begin()->second.terminalWrapper;
    EXPECT_TRUE(runUntil([&] { return !boxWrapper.hasLoadingOverlay(); }));
    // The shell joins st""atus into "status". The echoed command line therefore does not contain
    // "status=", and the marker is found in the command's output.
    const std::string confined = runInShell(box, "cat ~/.ssh/id_test; echo st\"\"atus=$?", "status=");
    // The expected error names the launcher by its path, so the path is built from the folder of
    // the running test binary, with symbolic links resolved.
    const auto launcher = std::filesystem::canonical("/proc/self/exe").parent_path() / "kessa-sandbox-exec";
    EXPECT_NE(confined.find(testing_support::deniedFolderError(launcher.string())), std::string::npos) << confined;
    // The error alone would not rule out that the contents were printed as well, so their absence
    // is checked too.
    EXPECT_EQ(confined.find("SECRET-KEY-MATERIAL"), std::string::npos) << confined;

    // What the sidebar shows now.
    ASSERT_TRUE(testing_support::ui::redraw(*window));
    EXPECT_EQ(sidebar->get_width(), 240) << "long folder names do not widen the sidebar";
    for (const std::string& text : {std::string("\u2387 feature/x*"), std::string("not tracked"), std::string("$1.23"), badge,
                                     std::string("sandbox")})
        EXPECT_NE(shownLabel(*sidebar, text), nullptr) << text;
    const auto shot = testing_support::ui::Screenshot::capture(*window, artifacts() / "expanded.png");
    ASSERT_TRUE(shot);
    // x 120 is the middle of the 240 px sidebar, and y 620 is 20 px above the bottom of the 640 px
    // window, well below the three rows.
    EXPECT_TRUE(shot->at(120, 620).near({20, 20, 22}, 2)) << "sidebar background " << shot->at(120, 620);
    // Rows stand in the order of creation: "api" is 0, "docs" 1 and "box" 2.
    auto* boxRow = sidebar->rowView(2);
    ASSERT_NE(boxRow, nullptr);
    // The background belongs to the list's row around the row view, so the parent is measured. Two
    // pixels in from its corner there is no text.
    const auto rowBox = boundsIn(*boxRow->get_parent());
    EXPECT_TRUE(shot->at(rowBox.x + 2, rowBox.y + 2).near({12, 12, 14}, 2)) << "active row " << shot->at(rowBox.x + 2, rowBox.y + 2);
    const auto apiBox = boundsIn(*sidebar->rowView(0)->get_parent());
    EXPECT_TRUE(shot->at(apiBox.x + 2, apiBox.y + 2).near({20, 20, 22}, 2)) << "inactive row " << shot->at(apiBox.x + 2, apiBox.y + 2);
    // Small text blends the amber into the background, hence the wide tolerance of 70 and the low
    // bar of more than 4 pixels.
    EXPECT_GT(countNear(*shot, boundsIn(boxRow->sandbox()), {251, 191, 36}, 70), 4) << "amber sandbox badge";
    EXPECT_GT(countNear(*shot, boundsIn(*shownLabel(*sidebar, "\u2387 feature/x*")), {251, 191, 36}, 70), 4)
        << "amber dirty branch";
    // The restarted shell shows its text in full, with no spinner left over it.
    const auto shell = boundsIn(workspaces->terminal(box).widget());
    // A square of 60 by 60 px around the middle of the terminal must be pure background. The
    // shell's few lines stand at the top and do not reach it.
    EXPECT_EQ(shot->countOther({shell.x + shell.width / 2 - 30, shell.y + shell.height / 2 - 30, 60, 60}, {12, 12, 14}), 0)
        << "spinner";
    // The tolerance is narrow on purpose: text dimmed by a layer over it would fall outside 12 and
    // not be counted.
    EXPECT_GT(countNear(*shot, {shell.x, shell.y, shell.width, 80}, {228, 228, 231}, 12), 50) << "text at full strength";

    // Shift+click on the port and a plain click.
    std::vector<std::pair<std::uint16_t, bool>> opened;
    sidebar->onPortClick = [&](std::uint16_t port, bool shift) { opened.emplace_back(port, shift); };
    // The second click waits for the first to be recorded, which fixes the order of the two
    // entries compared below.
    ASSERT_TRUE(clickWidget(*shownLabel(*sidebar, badge), 1, "shift"));
    ASSERT_TRUE(runUntil([&] { return opened.size() == 1; }));
    ASSERT_TRUE(clickWidget(*shownLabel(*sidebar, badge)));
    ASSERT_TRUE(runUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened[0], std::make_pair(port, true));
    EXPECT_EQ(opened[1], std::make_pair(port, false));

    // Collapsed: one avatar per workspace, the ring on the active one, the dot on "box".
    sidebar->set_size_request(48, -1);
    sidebar->setCollapsed(true);
    ASSERT_TRUE(testing_support::ui::redraw(*window));
    auto avatars = testing_support::ui::withClass(*sidebar, "kessa-avatar");
    ASSERT_EQ(avatars.size(), 3u);
    std::vector<std::string> letters;
    // The cast is unchecked: the avatar's first child has to stay a Gtk::Label.
    for (auto* avatar : avatars) letters.push_back(static_cast<Gtk::Label*>(avatar->get_first_child())->get_text());
    EXPECT_EQ(letters, (std::vector<std::string>{"A", "D", "B"}));
    EXPECT_TRUE(avatars[2]->has_css_class("kessa-avatar-active"));
    const auto collapsed = testing_support::ui::Screenshot::capture(*window, artifacts() / "collapsed.png");
    ASSERT_TRUE(collapsed);
    const auto dots = testing_support::ui::withClass(*sidebar, "kessa-avatar-dot");
    ASSERT_EQ(dots.size(), 1u);
    const auto dot = boundsIn(*dots[0]);
    // Four pixels in from the corner of its bounds lies inside the round dot, while the corner
    // itself would show what is behind it.
    EXPECT_TRUE(collapsed->at(dot.x + 4, dot.y + 4).near({251, 191, 36}, 8)) << "amber dot " << collapsed->at(dot.x + 4, dot.y + 4);
    const auto ring = boundsIn(*avatars[2]);
    EXPECT_GT(countNear(*collapsed, ring, {129, 140, 248}, 12), 20) << "accent ring on the active avatar";
    ASSERT_TRUE(clickWidget(*avatars[1]));
    ASSERT_TRUE(runUntil([&] { return bridge->workspaces().activeId() == docsId; }));

    // Expanding makes the rows anew and rebuilds the history.
    const auto collapsedRows = testing_support::ui::hold(std::vector<Gtk::Widget*>{sidebar->rowView(0), sidebar->rowView(1), sidebar->rowView(2)});
    // The history changes while the sidebar is collapsed, so expanding has to catch up with it.
    // "docs" is selected again afterwards because creating and closing a workspace can move the
    // active one.
    bridge->closeWorkspace(bridge->createWorkspace("gone", docs.path().string()).id);
    ASSERT_TRUE(bridge->selectWorkspace(docsId));
    sidebar->set_size_request(240, -1);
    sidebar->setCollapsed(false);
    ASSERT_TRUE(testing_support::ui::redraw(*window));
    EXPECT_TRUE(runUntil([&] { return !sidebar->rowWorkPending(); }));
    EXPECT_TRUE(testing_support::ui::noneInTree(collapsedRows)) << "rows made anew";
    EXPECT_NE(shownLabel(*sidebar, "gone"), nullptr);
    // One entry of 24 px plus the fixed 32 px around the entries, 56 px in all.
    EXPECT_EQ(sidebar->historyContainerHeight(), 24 + 32);
    const auto docsRow = boundsIn(*sidebar->rowView(1)->get_parent());
    const auto expanded = testing_support::ui::Screenshot::capture(*window, artifacts() / "expanded-again.png");
    ASSERT_TRUE(expanded);
    EXPECT_TRUE(expanded->at(docsRow.x + 2, docsRow.y + 2).near({12, 12, 14}, 2)) << "docs is the active row now";

    // Out of the sandbox again: the key is readable in the restarted shell.
    alerts.clear();
    const pid_t confinedShell = workspaces->terminal(box).pid();
    chooseFromMenu("box", "Remove Sandbox");
    ASSERT_TRUE(runUntil([&] { return !bridge->sandboxPolicies().isSandboxed(box); }));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Remove Sandbox?");
    EXPECT_EQ(alerts[0].informativeText,
              "Sandbox restrictions will be removed. All terminals will be closed and respawned without confinement "
              "\u2014 running processes and scroll position will be lost. Command history is kept: a sandboxed shell "
              "keeps its own, started from a copy of yours.");
    EXPECT_EQ(bridge->workspaces().activeId(), box);
    EXPECT_TRUE(runUntil([&] { return processGone(confinedShell); }));
    ASSERT_TRUE(runUntil([&] { return workspaces->shellReady(box); }, 10s));
    // The same command as in the sandbox, so the difference in output comes from the confinement
    // and not from the command.
    const std::string free = runInShell(box, "cat ~/.ssh/id_test; echo st\"\"atus=$?", "status=");
    EXPECT_NE(free.find("SECRET-KEY-MATERIAL"), std::string::npos) << free;
    EXPECT_EQ(shownLabel(*sidebar, "sandbox"), nullptr);

    // End the web server with its shell.
    runInShell(api, "\x03", "");
}

}  // namespace
