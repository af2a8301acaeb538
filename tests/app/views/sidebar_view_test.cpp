// The sidebar in a real window: refresh paths, history, costs, the context menu and port clicks,
// driven through xdotool where a person would click.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include <fmt/format.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/scrolledwindow.h>

#include "cost_journal.hpp"
#include "kessa/app/controller/app_files.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/json.hpp"
#include "sidebar_test.hpp"
#include "ui/screenshot.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::ui::allInTree;
using testing_support::ui::clickWidget;
using testing_support::ui::hold;
using testing_support::ui::noneInTree;
using testing_support::ui::redraw;
using testing_support::ui::runUntil;
using testing_support::ui::shownLabel;

// Tells updating from rebuilding by the identity of the widgets: row pointers are compared before
// and after each change, and hold() with allInTree() or noneInTree() tells whether the old widgets
// are still shown.
TEST_F(SidebarTest, CreateCloseAndReopenChangeTheirOwnRowsAndRebuildTheHistoryWhileARenameKeepsThem) {
    ASSERT_TRUE(testing_support::ui::show(*window));
    const auto a = bridge->createWorkspace("alpha", home().string());
    bridge->createWorkspace("beta", home().string());
    bridge->createWorkspace("gamma", home().string());
    // No turn of the loop lies between the creation and this line, so the list must follow the
    // store at once.
    ASSERT_EQ(rows().size(), 3u);
    EXPECT_EQ(rows()[2]->title().get_text(), "gamma");

    // The hook has to be in place before onClose(), which asks for confirmation. "Close" is the
    // label of the confirming button.
    answerAlerts("Close");
    const auto gammaRow = hold(std::vector<Gtk::Widget*>{rows()[2]});
    rows()[2]->onClose();  // the row's own close button, confirmed
    ASSERT_TRUE(runUntil([&] { return rows().size() == 2; }));
    EXPECT_TRUE(runUntil([&] { return !sidebar->rowWorkPending(); }));
    EXPECT_TRUE(noneInTree(gammaRow)) << "the closed workspace's row goes";
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Close workspace \"gamma\"?");
    EXPECT_EQ(alerts[0].informativeText, "This will close all panes and panels in this workspace.");
    EXPECT_EQ(alerts[0].style, kessa::app::views::AlertStyle::warning);
    ASSERT_EQ(historyRows().size(), 1u);

    // Three snapshots taken with the list at rest: the pointers for comparing order and identity,
    // and the row and history widgets for looking them up in the tree later.
    const auto before = rows();
    const auto rowsBefore = hold(before);
    const auto historyBefore = hold(historyRows());
    ASSERT_TRUE(bridge->renameWorkspace(a.id, "renamed"));
    // A frame is drawn first, so that a rebuild put off to a later turn would have happened before
    // the comparison.
    ASSERT_TRUE(redraw(*window));
    EXPECT_EQ(rows(), before) << "a rename reconfigures the rows it has";
    EXPECT_TRUE(allInTree(rowsBefore));
    EXPECT_TRUE(allInTree(historyBefore)) << "and leaves the history alone";
    EXPECT_EQ(before[0]->title().get_text(), "renamed");

    bridge->createWorkspace("delta", home().string());
    ASSERT_EQ(rows().size(), 3u);
    const auto after = rows();
    // Compares the first two of the three rows with the whole earlier list, so both their identity
    // and their order must hold.
    EXPECT_EQ(std::vector<WorkspaceRowView*>(after.begin(), after.begin() + 2), before)
        << "a new id makes its own row and the others keep theirs";
    // The third row must be a new object and not one of the old ones given another title.
    EXPECT_EQ(std::find(before.begin(), before.end(), after[2]), before.end());
    EXPECT_EQ(rows()[2]->title().get_text(), "delta");
    EXPECT_TRUE(runUntil([&] { return !sidebar->rowWorkPending(); }));
    EXPECT_TRUE(allInTree(rowsBefore));
    // The entry for "gamma" has not changed, yet its widget is replaced: a change in the set of
    // workspaces rebuilds the history, while the rename above did not.
    EXPECT_TRUE(noneInTree(historyBefore)) << "the history is made anew";
    EXPECT_EQ(historyRows().size(), 1u);

    // Reopen by clicking the history row, as a person does.
    ASSERT_TRUE(redraw(*window));
    // No open workspace is called "gamma" any more, so the label found is the one in the history.
    auto* entry = shownLabel(*sidebar, "gamma");
    ASSERT_NE(entry, nullptr) << "the closed workspace is listed";
    ASSERT_TRUE(clickWidget(*entry));
    ASSERT_TRUE(runUntil([&] { return rows().size() == 4; }));
    // A reopened workspace goes to the end, after "renamed", "beta" and "delta", and not back to
    // its old place.
    EXPECT_EQ(rows()[3]->title().get_text(), "gamma");
    EXPECT_TRUE(historyRows().empty());
    // With no entry left the height is 0, without the 32 px that are added around entries.
    EXPECT_EQ(sidebar->historyContainerHeight(), 0);
}

// Row widgets exist for the rows in sight and a bounded number around them (GTK keeps up to a
// couple of hundred), whatever the number of workspaces.
TEST_F(SidebarTest, OnlyRowsInSightHaveWidgetsAndTheyAreThereBeforeTheFrame) {
    ASSERT_TRUE(testing_support::ui::show(*window));
    // Well above the number of rows GTK keeps, so that half of it, 300, clearly separates a
    // bounded number of widgets from one per workspace.
    constexpr int kMany = 600;
    // The history shows from the start: the list's height stays the same.
    bridge->closeWorkspace(bridge->createWorkspace("gone", home().string()).id);
    // Makes 599 workspaces, ws0 to ws598. The one called "last" further down becomes the 600th, at
    // index kMany - 1.
    for (int i = 0; i + 1 < kMany; ++i) bridge->createWorkspace(fmt::format("ws{}", i), home().string());
    ASSERT_TRUE(runUntil([&] { return !sidebar->rowWorkPending(); }));
    ASSERT_TRUE(redraw(*window));
    auto& scroller = *dynamic_cast<Gtk::ScrolledWindow*>(sidebar->rowView(0)->get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
    const auto scroll = scroller.get_vadjustment();
    // The row under the list's bottom edge.
    const auto rowAtBottom = [&]() -> WorkspaceRowView* {
        // The list's own row around the row view, or something inside the row view.
        for (Gtk::Widget* hit = scroller.pick(scroller.get_width() / 2.0, scroll->get_page_size() - 2); hit;
             hit = hit->get_parent())
            for (Gtk::Widget* w : {hit, hit->get_first_child()})
                if (auto* row = dynamic_cast<WorkspaceRowView*>(w)) return row;
        return nullptr;
    };
    const auto fewRows = [&] { return sidebar->rowViewCount() < kMany / 2; };
    EXPECT_TRUE(fewRows()) << sidebar->rowViewCount() << " row widgets for " << kMany << " workspaces";
    ASSERT_NE(rowAtBottom(), nullptr);
    // rows() stops at the first index without a widget, so this is the unbroken run from the top
    // of the list.
    const auto top = rows();
    const int bottomIndex = static_cast<int>(std::find(top.begin(), top.end(), rowAtBottom()) - top.begin());
    // std::find gives end() for a row that is not in the run, which would make the index equal to
    // the size. This check keeps the loop below from running on such an index.
    ASSERT_LT(bottomIndex, static_cast<int>(top.size()));

    // A full reload at the top: the rows down to the list's bottom are there at once; a rename
    // meanwhile reaches the rows out of sight.
    const auto added = bridge->createWorkspace("last", home().string());
    // Checked with no turn of the loop in between: a row that was filled in later would leave a
    // blank frame.
    for (int i = 0; i <= bottomIndex; ++i) EXPECT_NE(sidebar->rowView(i), nullptr) << i;
    EXPECT_EQ(sidebar->rowView(kMany - 1), nullptr) << "the new row is out of sight";
    // The row has no widget yet, so the new title can go nowhere but the store. When the row is
    // made on scrolling down it has to read "late" from there.
    ASSERT_TRUE(bridge->renameWorkspace(added.id, "late"));
    ASSERT_TRUE(runUntil([&] { return !sidebar->rowWorkPending(); }));

    // Scrolled to the bottom: the rows there show what the store holds, and a reload leaves the
    // list where it is.
    for (int n = 0; n < 2; ++n) {  // the first jump lays out rows only estimated before
        // The upper bound less one page is the largest scroll value. The first jump replaces
        // estimated row heights by real ones, which can move that bound, so the jump is made
        // twice.
        scroll->set_value(scroll->get_upper() - scroll->get_page_size());
        ASSERT_TRUE(redraw(*window));
    }
    auto* lastRow = sidebar->rowView(kMany - 1);
    ASSERT_NE(lastRow, nullptr);
    EXPECT_EQ(lastRow->title().get_text(), "late");
    EXPECT_EQ(rowAtBottom(), lastRow);
    EXPECT_TRUE(fewRows()) << sidebar->rowViewCount();
    bridge->closeWorkspace(bridge->workspaces().list().front().id);
    // Closing the first workspace moves the last one from index 599 to 598. The same widget must
    // be found at the new index, before a frame is drawn and still at the bottom edge after it.
    EXPECT_EQ(sidebar->rowView(kMany - 2), lastRow) << "the rows in sight are kept";
    ASSERT_TRUE(redraw(*window));
    EXPECT_EQ(rowAtBottom(), lastRow) << "and stay where they were";

    // Ids that change while collapsed are shown on expanding.
    scroll->set_value(0);
    bridge->createWorkspace("ws-new", home().string());
    sidebar->setCollapsed(true);
    // Together with the creation before the collapse, one id has been added at the end and one has
    // gone from the front by the time the sidebar expands.
    bridge->closeWorkspace(bridge->workspaces().list().front().id);
    ASSERT_TRUE(runUntil([&] { return !sidebar->rowWorkPending(); }));
    sidebar->setCollapsed(false);
    ASSERT_TRUE(runUntil([&] { return !sidebar->rowWorkPending(); }));
    ASSERT_TRUE(redraw(*window));
    const auto now = bridge->workspaces().list();
    ASSERT_FALSE(rows().empty());
    // Fewer rows than workspaces is the normal case here, since rows out of sight have no widget.
    // More would mean that a closed workspace is still listed.
    ASSERT_LE(rows().size(), now.size());
    // The rows are compared with the store index by index, so a stale or shifted row fails at its
    // own position.
    for (std::size_t i = 0; i < rows().size(); ++i) EXPECT_EQ(rows()[i]->title().get_text().raw(), now[i].title) << i;
}

// A change of one workspace (its sandbox, its panes) refreshes its row alone on the next turn:
// with thousands of workspaces a refresh of every row stalled the loop at each switch.
TEST_F(SidebarTest, ASandboxSwitchOrASplitRefreshesItsOwnRowOnly) {
    ASSERT_TRUE(testing_support::ui::show(*window));
    const auto a = bridge->createWorkspace("alpha", home().string());
    const auto b = bridge->createWorkspace("beta", home().string());
    ASSERT_TRUE(runUntil([&] { return !sidebar->rowWorkPending(); }));
    const auto before = rows();
    ASSERT_EQ(before.size(), 2u);
    // The cases run in order and each starts from the state the one before left; the two flags
    // give the state after the change. For (alpha, beta) the badges go from none to (off, on),
    // stay so through the split, then become (on, on) and (on, off).
    const struct {
        const char* change;
        std::function<void()> make;
        bool alphaSandboxed, betaSandboxed;
    } cases[] = {
        {"sandbox on", [&] { bridge->sandboxEnable(b.id); }, false, true},
        {"split", [&] { bridge->splitTerminal(kessa::app::controller::SplitOrientationDTO::horizontal); }, false, true},
        {"sandbox on", [&] { bridge->sandboxEnable(a.id); }, true, true},
        {"sandbox off", [&] { bridge->sandboxDisable(b.id); }, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        // The condition is never true, so this just turns the loop for 50 ms. Refreshes still
        // under way finish before the counter is read and are not blamed on the change.
        runUntil([] { return false; }, 50ms);
        const int reloads = sidebar->reloads();
        c.make();
        // For the split the badges already match and the wait ends at once. The 50 ms after it are
        // what gives a refresh of every row the time to show up in the counter.
        ASSERT_TRUE(runUntil([&] {
            return rows()[0]->sandbox().get_visible() == c.alphaSandboxed && rows()[1]->sandbox().get_visible() == c.betaSandboxed;
        }));
        runUntil([] { return false; }, 50ms);
        EXPECT_EQ(sidebar->reloads(), reloads) << "no refresh of every row";
        EXPECT_EQ(rows(), before) << "the rows are kept";
    }
}

TEST_F(SidebarTest, SevenClosedWorkspacesScrollInFiveRowsAndClearEmptiesTheList) {
    ASSERT_TRUE(testing_support::ui::show(*window));
    EXPECT_EQ(sidebar->historyContainerHeight(), 0);
    EXPECT_TRUE(historyRows().empty());
    for (int i = 0; i < 8; ++i) bridge->createWorkspace(fmt::format("w{}", i), home().string());
    // Takes the last workspace each time, so w7 down to w1 are closed and w0 stays open.
    for (int i = 0; i < 7; ++i) bridge->closeWorkspace(bridge->workspaces().list().back().id);
    ASSERT_TRUE(redraw(*window));
    const auto history = historyRows();
    ASSERT_EQ(history.size(), 7u);
    // The height stops growing at five entries: 5 * 24 + 32 = 152, where seven would need 200.
    EXPECT_EQ(sidebar->historyContainerHeight(), 5 * 24 + 32);
    auto* container = history[0]->get_parent()->get_parent()->get_parent()->get_parent();  // box, viewport, scroller, container
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->get_height(), 152);
    auto* scroller = dynamic_cast<Gtk::ScrolledWindow*>(history[0]->get_ancestor(GTK_TYPE_SCROLLED_WINDOW));
    ASSERT_NE(scroller, nullptr);
    // The content is higher than the visible part, so the two entries beyond the fifth are reached
    // by scrolling.
    EXPECT_GT(scroller->get_vadjustment()->get_upper(), scroller->get_vadjustment()->get_page_size()) << "it scrolls";
    EXPECT_EQ(history[0]->get_height(), 24);

    auto* clear = shownLabel(*sidebar, "Clear");
    ASSERT_NE(clear, nullptr);
    ASSERT_TRUE(clickWidget(*clear));
    ASSERT_TRUE(runUntil([&] { return historyRows().empty(); }));
    // The store is checked as well as the widgets: hiding the entries alone would bring them back
    // with the next rebuild.
    EXPECT_TRUE(bridge->workspaces().closed().empty());
    EXPECT_EQ(sidebar->historyContainerHeight(), 0);
    EXPECT_EQ(shownLabel(*sidebar, "Recently closed"), nullptr) << "the empty history is hidden";
}

TEST_F(SidebarTest, TheScopeChoosesSessionOrAllTimeCostAndZeroLeavesTheSavedCost) {
    const std::string folder = (home() / "proj").string();
    std::filesystem::create_directories(folder);
    // The session's cost is 0.50, and all-time adds the older 1.00 to it for 1.50. The two scopes
    // therefore never show the same amount.
    testing_support::appendUsage(folder, 0.50, testing_support::kThisSession);
    testing_support::appendUsage(folder, 1.00, testing_support::kLongAgo);
    // "idle" comes from an earlier session, with the cost it had then; its folder costs nothing now.
    const auto sessionFile = kessa::app::controller::appFile("session.json");
    // The doubled braces are fmt's escape for single ones, and {0} puts the home folder in twice.
    // The file must be there before restoreSession(). "idle" is then workspace 0, and "proj",
    // created after it, is workspace 1.
    testing_support::write_file(sessionFile, fmt::format(R"({{"workspaces":[{{"id":"IDLE","title":"idle","cwd":"{0}",
        "alltimeCost":7.0,"splitTree":{{"type":"leaf","panelId":"I1","panelType":"terminal","location":"{0}"}}}}]}})",
                                                         home().string()));
    bridge->restoreSession();
    const auto w = bridge->createWorkspace("proj", folder);
    services->refreshCostCacheAsync();
    ASSERT_TRUE(runUntil([&] { return bridge->costs().forDirectory(folder).alltimeCostUsd > 0; }));

    // The case without a scope has to come first, because the later ones set the value and nothing
    // removes it. "All-time" with a capital letter is not taken for "all-time" and falls back to
    // the session's cost.
    const struct {
        std::optional<std::string> scope;
        std::string shown;
    } cases[] = {{std::nullopt, "$0.50"}, {"session", "$0.50"}, {"all-time", "$1.50"}, {"All-time", "$0.50"}};
    for (const auto& c : cases) {
        if (c.scope) bridge->setConfigValue("cost-display-scope", *c.scope);
        sidebar->reloadWorkspaces();
        EXPECT_EQ(rows()[1]->cost().get_text().raw(), c.shown) << c.scope.value_or("(absent)");
        EXPECT_TRUE(rows()[1]->cost().get_visible());
        // substr(1) drops the dollar sign, so "$1.50" is compared as 1.5. The tolerance is half a
        // cent, the rounding of the text shown.
        EXPECT_NEAR(bridge->costs().workspaceCost(w), std::stod(c.shown.substr(1)), 0.005);
        EXPECT_FALSE(rows()[0]->cost().get_visible()) << "no cost, no line";
        // The session file keeps the cost shown, and a cost of 0 leaves the one kept before.
        bridge->saveSession();
        // The file is read back in each pass, so the cost that was saved is checked against the
        // scope in force at that moment.
        const auto saved = kessa::base::json::Json::parse(kessa::base::read_file(sessionFile).value());
        EXPECT_NEAR(saved["workspaces"][1]["alltimeCost"].get<double>(), std::stod(c.shown.substr(1)), 0.005);
        EXPECT_EQ(saved["workspaces"][0]["alltimeCost"], 7.0);
    }
}

TEST_F(SidebarTest, RenameFromTheMenuPassesBlanksOnAndIgnoresAnEmptyName) {
    ASSERT_TRUE(testing_support::ui::show(*window));
    const auto w = bridge->createWorkspace("alpha", home().string());
    bridge->createWorkspace("beta", home().string());
    ASSERT_TRUE(redraw(*window));

    // A right-click on "beta" opens the menu for that row; choosing "Rename" asks for the name.
    ASSERT_TRUE(clickWidget(rows()[1]->title(), 3));
    ASSERT_TRUE(runUntil([&] { return shownLabel(*sidebar, "Rename") != nullptr; }));
    // Rows count from 0, so "beta" is 1. The menu items act on this index and not on the active
    // workspace.
    EXPECT_EQ(sidebar->clickedRowIndex(), 1);
    EXPECT_NE(shownLabel(*sidebar, "Convert to Sandbox"), nullptr);
    EXPECT_NE(shownLabel(*sidebar, "Close"), nullptr);
    // The hook must be set before the item is clicked, since the rename asks for the name through
    // an alert. Its two blanks are not an empty name, so they must arrive as they are.
    answerAlerts("Rename", "  ");
    ASSERT_TRUE(clickWidget(*shownLabel(*sidebar, "Rename")));
    ASSERT_TRUE(runUntil([&] { return bridge->workspaces().list()[1].title == "  "; })) << "blanks go on untrimmed";
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Rename Workspace");
    // The entry starts out with the current title.
    EXPECT_EQ(alerts[0].textField, "beta");
    EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"Rename", "Cancel"}));

    answerAlerts("Rename", "");
    // Called directly, without opening the menu again: the index from the right-click is still 1,
    // so this concerns the same row.
    sidebar->renameWorkspace();  // the same row, an empty name
    // There is no event to wait for when nothing should happen, so a mistaken rename gets 200 ms
    // to show itself.
    runUntil([] { return false; }, 200ms);
    EXPECT_EQ(bridge->workspaces().list()[1].title, "  ") << "an empty name renames nothing";
    EXPECT_EQ(bridge->workspaces().list()[0].title, w.title);
}

TEST_F(SidebarTest, MenuItemsAfterARightClickBelowEveryRowDoNothing) {
    window->set_default_size(240, 600);
    ASSERT_TRUE(testing_support::ui::show(*window));
    bridge->createWorkspace("alpha", home().string());
    ASSERT_TRUE(redraw(*window));
    // One row is far shorter than 400 px, so this point of the 600 px window lies below it but
    // still inside the list.
    ASSERT_TRUE(testing_support::ui::click(*window, 120, 400, 3));  // empty list space
    ASSERT_TRUE(runUntil([&] { return shownLabel(*sidebar, "Close") != nullptr; }));
    EXPECT_EQ(sidebar->clickedRowIndex(), -1);
    // The hook would confirm a close. If an item wrongly fell on "alpha", the workspace would go
    // and an alert would be recorded, and the checks at the end would catch it.
    answerAlerts("Close");
    ASSERT_TRUE(clickWidget(*shownLabel(*sidebar, "Close")));
    ASSERT_TRUE(runUntil([&] { return shownLabel(*sidebar, "Close") == nullptr; })) << "the item was chosen";
    // The other two actions are called directly. The index is still -1 from the right-click, and
    // each must return before it asks anything.
    sidebar->renameWorkspace();
    sidebar->toggleSandboxMenu();
    runUntil([] { return false; }, 200ms);
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(bridge->workspaces().list().size(), 1u);
    EXPECT_FALSE(bridge->sandboxPolicies().isSandboxed(bridge->workspaces().list()[0].id));
}

TEST_F(SidebarTest, APortClickReportsWhetherShiftWasHeld) {
    ASSERT_TRUE(testing_support::ui::show(*window));
    const auto w = bridge->createWorkspace("api", home().string());
    bridge->updatePorts(w.id, {8765});  // the row shows it on the next turn
    std::vector<std::pair<std::uint16_t, bool>> clicks;
    sidebar->onPortClick = [&](std::uint16_t port, bool shift) { clicks.emplace_back(port, shift); };
    ASSERT_TRUE(runUntil([&] { return shownLabel(*sidebar, ":8765") != nullptr; }));
    // The label can exist before it has been given its place. The click needs its position, so a
    // frame is drawn first.
    ASSERT_TRUE(redraw(*window));
    auto* port = shownLabel(*sidebar, ":8765");
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(clickWidget(*port, 1, "shift"));
    // The first click is recorded before the second is sent, so the entries compared below are in
    // a known order.
    ASSERT_TRUE(runUntil([&] { return clicks.size() == 1; }));
    ASSERT_TRUE(clickWidget(*port));
    ASSERT_TRUE(runUntil([&] { return clicks.size() == 2; }));
    EXPECT_EQ(clicks[0], std::make_pair(std::uint16_t{8765}, true));
    EXPECT_EQ(clicks[1], std::make_pair(std::uint16_t{8765}, false));
}

TEST_F(SidebarTest, AnInPlaceRefreshKeepsFolderLinesAndPortBadgesUntilTheyChange) {
    ASSERT_TRUE(testing_support::ui::show(*window));
    const auto w = bridge->createWorkspace("api", home().string());
    bridge->updatePorts(w.id, {8765, 8766});  // shown on the next turn
    ASSERT_TRUE(runUntil([&] { return shownLabel(*sidebar, ":8766") != nullptr; }));
    ASSERT_TRUE(redraw(*window));
    auto* row = rows().at(0);
    // With one panel and two ports, the first folder line and the first and last badge stand for
    // what the row shows besides its title.
    const auto lines = hold(std::vector<Gtk::Widget*>{row->panels().get_first_child()});
    const auto badges = hold(std::vector<Gtk::Widget*>{row->portsBox().get_first_child(), row->portsBox().get_last_child()});

    ASSERT_TRUE(bridge->renameWorkspace(w.id, "api2"));  // an in-place refresh, nothing else changed
    ASSERT_TRUE(redraw(*window));
    EXPECT_EQ(row->title().get_text(), "api2");
    EXPECT_TRUE(allInTree(lines)) << "the folder line is kept";
    EXPECT_TRUE(allInTree(badges)) << "and the port badges";

    // Neither old port is in the new list, so both held badges must go. The folder line must stay,
    // as the ports are no part of it.
    bridge->updatePorts(w.id, {9000});
    ASSERT_TRUE(runUntil([&] { return shownLabel(*sidebar, ":9000") != nullptr; }));
    ASSERT_TRUE(redraw(*window));
    EXPECT_TRUE(noneInTree(badges)) << "changed ports are shown anew";
    EXPECT_TRUE(allInTree(lines));
    EXPECT_NE(shownLabel(*sidebar, ":9000"), nullptr);
    EXPECT_EQ(shownLabel(*sidebar, ":8765"), nullptr);
}

TEST_F(SidebarTest, NewAndOpenFolderMakeWorkspacesAndACancelMakesNone) {
    ASSERT_TRUE(testing_support::ui::show(*window));
    const std::string folder = (home() / "picked").string();
    std::filesystem::create_directories(folder);
    std::optional<std::string> choice = folder;
    // The lambda reads "choice" each time it is called, so changing the variable changes the next
    // answer. A value is the folder picked, and nullopt after the reset is a cancelled chooser.
    sidebar->folderChooserOverride = [&] { return choice; };
    sidebar->openFolderClicked();
    ASSERT_TRUE(runUntil([&] { return bridge->workspaces().list().size() == 1; }));
    // The title is the last part of the folder's path.
    EXPECT_EQ(bridge->workspaces().list()[0].title, "picked");
    EXPECT_EQ(bridge->workspaces().list()[0].cwd, folder);
    choice.reset();
    sidebar->openFolderClicked();
    EXPECT_EQ(bridge->workspaces().list().size(), 1u) << "cancelled: nothing";

    ASSERT_TRUE(redraw(*window));
    // The buttons are found by their tooltips. A changed tooltip or shortcut text makes the search
    // come back empty, which the size check reports before plus[0] is used.
    auto plus = testing_support::ui::findAll(*sidebar, [](Gtk::Widget& w) {
        return w.get_tooltip_text().raw() == "New workspace (Ctrl+Shift+T)";
    });
    ASSERT_EQ(plus.size(), 1u);
    ASSERT_TRUE(clickWidget(*plus[0]));
    ASSERT_TRUE(runUntil([&] { return bridge->workspaces().list().size() == 2; }));
    // The plus button asks nothing: it gives the fixed title "workspace" and the home folder.
    EXPECT_EQ(bridge->workspaces().list()[1].title, "workspace");
    EXPECT_EQ(bridge->workspaces().list()[1].cwd, home().string());

    int toggles = 0;
    sidebar->onToggleSidebar = [&] { ++toggles; };
    auto collapse = testing_support::ui::findAll(*sidebar, [](Gtk::Widget& w) {
        return w.get_tooltip_text().raw() == "Collapse sidebar (Ctrl+Alt+Shift+B)";
    });
    ASSERT_EQ(collapse.size(), 1u);
    ASSERT_TRUE(clickWidget(*collapse[0]));
    ASSERT_TRUE(runUntil([&] { return toggles == 1; }));
}

// The shown alert window, once there is one.
Gtk::Window* shownAlert() {
    // The test's own window is a toplevel too, and the cast to MessageDialog leaves it out. Null
    // means that no alert is visible at the moment.
    for (Gtk::Window* w : Gtk::Window::list_toplevels())
        if (dynamic_cast<Gtk::MessageDialog*>(w) && w->is_visible()) return w;
    return nullptr;
}

// A folder the chooser hands back that is not there opens no workspace (its shell would start in
// the home folder, and a sandbox would be rooted there), and an alert says why; the same for a
// closed workspace whose folder was removed since.
TEST_F(SidebarTest, AFolderThatIsNotThereOpensNothingAndSaysSo) {
    namespace ui = testing_support::ui;
    ASSERT_TRUE(ui::show(*window));
    // No alert hook is set in this test, so a real dialog opens. Its text is read by OCR from its
    // part of a screen capture, and Return then closes it, so that the next call cannot find the
    // same dialog again. A failure comes back as a short text, which the caller's search then
    // reports. The lambda returns a value and so cannot use ASSERT.
    const auto alertSays = [&](const std::string& shot) {
        Gtk::Window* alert = nullptr;
        if (!runUntil([&] { return (alert = shownAlert()) != nullptr; }, 20s)) return std::string("no alert");
        EXPECT_TRUE(redraw(*alert));
        const auto box = ui::screenBox(*alert);
        const auto screen = ui::Screenshot::captureScreen(artifacts() / shot);
        if (!box || !screen) return std::string("no screenshot");
        const std::string text = screen->ocr({box->x, box->y, box->width, box->height});
        EXPECT_TRUE(ui::pressKey(*alert, "Return"));
        EXPECT_TRUE(runUntil([&] { return shownAlert() == nullptr; }));
        return text;
    };

    // What a folder chooser may hand back for a typed path: GTK's own makes the folder when its
    // parent is there, a desktop's chooser service does not.
    const std::string missing = (home() / "src" / "apii").string();  // a typo
    // The parent exists and just the last part of the path is missing, which is the case in which
    // choosers differ.
    std::filesystem::create_directories(home() / "src");
    sidebar->folderChooserOverride = [&] { return std::optional<std::string>(missing); };
    auto open = ui::findAll(*sidebar, [](Gtk::Widget& w) { return w.get_tooltip_text().raw() == "Open folder as workspace"; });
    ASSERT_EQ(open.size(), 1u);
    ASSERT_TRUE(clickWidget(*open[0]));
    const std::string said = alertSays("typed-missing-folder.png");
    EXPECT_NE(said.find("Folder not found"), std::string::npos) << said;
    EXPECT_NE(said.find("apii"), std::string::npos) << said;
    // The message is evaluated only when the check fails, that is when there is a first workspace
    // to read.
    EXPECT_TRUE(bridge->workspaces().list().empty()) << bridge->workspaces().list()[0].cwd;

    const std::string removed = (home() / "gone").string();
    std::filesystem::create_directories(removed);
    // The folder is there while the workspace is created and closed, and it is removed afterwards.
    // The failure therefore arises at the reopening and not before.
    bridge->closeWorkspace(bridge->createWorkspace("gone", removed).id);
    std::filesystem::remove(removed);
    ASSERT_TRUE(redraw(*window));
    auto* entry = shownLabel(*sidebar, "gone");
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(clickWidget(*entry));
    const std::string reopened = alertSays("reopened-missing-folder.png");
    EXPECT_NE(reopened.find("Folder not found"), std::string::npos) << reopened;
    EXPECT_TRUE(bridge->workspaces().list().empty());
    EXPECT_EQ(historyRows().size(), 1u) << "the entry stays";
}

TEST_F(SidebarTest, AvatarsShowInitialsAndAClickSelects) {
    bridge->createWorkspace("alpha", home().string());
    bridge->createWorkspace("", home().string());
    const auto b = bridge->createWorkspace("beta", home().string());
    // "beta" was created last and is the active one. Being sandboxed as well, it carries the dot
    // and the active ring at the same time.
    bridge->sandboxEnable(b.id);
    sidebar->setCollapsed(true);
    ASSERT_TRUE(testing_support::ui::show(*window));
    auto avatars = testing_support::ui::withClass(*sidebar, "kessa-avatar");
    ASSERT_EQ(avatars.size(), 3u);
    std::vector<std::string> letters;
    for (auto* avatar : avatars) letters.push_back(static_cast<Gtk::Label*>(avatar->get_first_child())->get_text());
    EXPECT_EQ(letters, (std::vector<std::string>{"A", "", "B"})) << "an empty title has no letter";
    EXPECT_TRUE(avatars[2]->has_css_class("kessa-avatar-active"));
    EXPECT_EQ(testing_support::ui::withClass(*sidebar, "kessa-avatar-dot").size(), 1u);
    ASSERT_TRUE(clickWidget(*avatars[0]));
    ASSERT_TRUE(runUntil([&] { return bridge->workspaces().activeId() == bridge->workspaces().list()[0].id; }));
    // Looked up again, since the selection may have replaced the avatars and the old pointers
    // would then be stale.
    avatars = testing_support::ui::withClass(*sidebar, "kessa-avatar");
    EXPECT_TRUE(avatars[0]->has_css_class("kessa-avatar-active"));
    EXPECT_TRUE(avatars[2]->has_css_class("kessa-avatar-sandboxed")) << "sandboxed and no longer active: amber ring";
    EXPECT_EQ(shownLabel(*sidebar, "Workspaces"), nullptr) << "the header is hidden while collapsed";
}

}  // namespace
