// One workspace row fed directly: what it shows for folders, branches, costs, ports and counts.
#include <gtkmm/label.h>

#include "sidebar_test.hpp"

namespace {

using kessa::app::controller::PanelLocationInfo;
using kessa::app::controller::WorkspaceInfoDTO;
using kessa::app::views::WorkspaceRowView;

// Feeds plain values to WorkspaceRowView and compares the label texts, visibility and style
// classes that come out. The first two tests only read the widgets of rows that no window holds;
// the last one puts a row in a real window, because hovering and clicking need pointer input.
// Expected texts are compared as ordered lists, so a label in the wrong place fails just as a
// wrong text does.
class WorkspaceRow : public ViewsTest {
protected:
    // The title "api" and the folder "/srv/api" come back in the expected texts below, the folder
    // as the fallback when a row gets no locations. Fields not set here keep the DTO's defaults.
    WorkspaceInfoDTO workspace(std::string cwd = "/srv/api") const {
        WorkspaceInfoDTO w;
        w.id = "W";
        w.title = "api";
        w.cwd = std::move(cwd);
        return w;
    }
    // The texts the row's parts show, for one box.
    static std::vector<std::string> texts(Gtk::Widget& box) {
        std::vector<std::string> out;
        // The predicate lets only labels through, so the cast in the loop body needs no null
        // check.
        for (auto* w : testing_support::ui::findAll(box, [](Gtk::Widget& w) { return dynamic_cast<Gtk::Label*>(&w); }))
            out.push_back(static_cast<Gtk::Label*>(w)->get_text());
        return out;
    }
};

TEST_F(WorkspaceRow, FolderLinesOnePerDistinctFolderFirstWins) {
    // The new string is already in scope inside its own initializer, so the fixture's method needs
    // `this->` to be reached.
    const std::string home = this->home().string();
    const struct {
        std::string name;
        std::vector<PanelLocationInfo> locations;
        // Two labels per folder: the folder itself, then its branch (with "*" when dirty) or "not
        // tracked".
        std::vector<std::string> shown;
    } cases[] = {
        {"no locations: the workspace's folder", {}, {"/srv/api", "not tracked"}},
        {"same folder twice: the first decides",
         {{"/srv/api", std::string("main"), true}, {"/srv/api", std::string("other"), false}},
         {"/srv/api", "\u2387 main*"}},
        {"clean branch and an untracked folder",
         {{"/srv/api", std::string("feature/x"), false}, {"/srv/docs", std::nullopt, false}},
         {"/srv/api", "\u2387 feature/x", "/srv/docs", "not tracked"}},
        {"the home folder and below it", {{home, std::nullopt, false}, {home + "/src", std::nullopt, false}},
         {"~", "not tracked", "~/src", "not tracked"}},
        {"a name that only begins like the home folder", {{home + "x", std::nullopt, false}},
         {home + "x", "not tracked"}},
        {"a page's long address: its first 1000 characters", {{"http://x/" + std::string(5000, 'a'), std::nullopt, false}},
         {"http://x/" + std::string(991, 'a') + "\u2026", "not tracked"}},
    };
    // In the long address case the input has 9 + 5000 characters; 9 + 991 = 1000 of them stay, and
    // the ellipsis comes on top of those.
    for (const auto& c : cases) {
        WorkspaceRowView row(workspace(), c.locations, std::nullopt, {}, 0);
        EXPECT_EQ(texts(row.panels()), c.shown) << c.name;
    }
    // The table compares texts only, so the colour of a dirty branch and the tooltip of an
    // untracked folder are checked on rows of their own.
    WorkspaceRowView row(workspace(), {{"/srv/api", std::string("main"), true}}, std::nullopt, {}, 0);
    auto branch = testing_support::ui::findAll(row.panels(), [](Gtk::Widget& w) {
        auto* l = dynamic_cast<Gtk::Label*>(&w);
        return l && l->get_text() == "\u2387 main*";
    });
    // Stops the test here if the label is missing, since the next line indexes the result.
    ASSERT_EQ(branch.size(), 1u);
    EXPECT_TRUE(branch[0]->has_css_class("kessa-amber")) << "dirty shows amber";
    WorkspaceRowView untracked(workspace(), {}, std::nullopt, {}, 0);
    auto labels = testing_support::ui::findAll(untracked.panels(), [](Gtk::Widget& w) {
        auto* l = dynamic_cast<Gtk::Label*>(&w);
        return l && l->get_text() == "not tracked";
    });
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0]->get_tooltip_text(), "Not a git repository \u2014 changes are not tracked");
}

TEST_F(WorkspaceRow, PortsCostsTitlesAndBadges) {
    const struct {
        std::vector<std::uint16_t> ports;
        std::vector<std::string> shown;
    } portCases[] = {
        {{}, {}},
        {{3000, 3001, 3002}, {":3000", ":3001", ":3002"}},
        {{3000, 3001, 3002, 3003}, {":3000", ":3001", ":3002", "+1"}},
        {{1, 2, 3, 4, 5}, {":1", ":2", ":3", "+2"}},
    };
    // Up to three ports get a label each and the rest are counted: five ports give three labels
    // and "+2".
    for (const auto& c : portCases) {
        WorkspaceRowView row(workspace(), {}, std::nullopt, c.ports, 0);
        EXPECT_EQ(texts(row.portsBox()), c.shown);
    }
    WorkspaceRowView row(workspace(), {}, std::nullopt, {8765}, 0);
    auto* button = row.portsBox().get_first_child();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->get_tooltip_text(), "Click to open http://localhost:8765\nShift+click to open in default browser");

    // Visibility follows the cost itself, not the rounded text: 0.004 is shown although it reads
    // "$0.00", while 0 hides the label.
    const struct {
        double cost;
        bool visible;
        std::string shown;
    } costCases[] = {{0, false, ""}, {0.004, true, "$0.00"}, {1.234, true, "$1.23"}, {12.5, true, "$12.50"}};
    for (const auto& c : costCases) {
        WorkspaceRowView costRow(workspace(), {}, std::nullopt, {}, c.cost);
        EXPECT_EQ(costRow.cost().get_visible(), c.visible) << c.cost;
        if (c.visible) {
            EXPECT_EQ(costRow.cost().get_text().raw(), c.shown);
        }
    }

    auto tagged = workspace();
    tagged.tag = "";
    // Refills the row built for the port tooltip, so what follows also checks that configure
    // replaces earlier state.
    row.configure(tagged, {}, kessa::app::views::SandboxBadge{"sandbox", ""}, {}, 0);
    EXPECT_EQ(row.title().get_text(), "api []") << "an empty tag still shows its brackets";
    EXPECT_TRUE(row.sandbox().get_visible());
    EXPECT_FALSE(row.badge().get_visible());
    EXPECT_FALSE(row.badge().has_css_class("kessa-pulse-a") || row.badge().has_css_class("kessa-pulse-b"))
        << "a count of 0 starts no pulse";

    tagged.unreadNotifications = 3;
    // Passing no sandbox badge must hide the one the previous call showed.
    row.configure(tagged, {}, std::nullopt, {}, 0);
    EXPECT_EQ(row.badge().get_text(), " 3 ");
    EXPECT_TRUE(row.badge().get_visible());
    EXPECT_FALSE(row.sandbox().get_visible());
    // Either class may come first; what counts is that the next refresh swaps them. A class that
    // merely stayed on would not start its CSS animation again.
    const bool firstA = row.badge().has_css_class("kessa-pulse-a");
    EXPECT_TRUE(firstA || row.badge().has_css_class("kessa-pulse-b"));
    row.configure(tagged, {}, std::nullopt, {}, 0);
    EXPECT_NE(row.badge().has_css_class("kessa-pulse-a"), firstA) << "every refresh restarts the pulse";
}

TEST_F(WorkspaceRow, TheCloseButtonShowsWhileThePointerIsInTheRow) {
    Gtk::Window window;
    window.set_default_size(240, 120);
    // The empty arguments are spelled out with their types because make_managed forwards its
    // arguments, and a bare {} has no type to deduce.
    auto* row = Gtk::make_managed<WorkspaceRowView>(workspace(), std::vector<PanelLocationInfo>{}, std::nullopt,
                                                    std::vector<std::uint16_t>{}, 0);
    // Keeps the row at its natural height at the top, which leaves empty window below it for the
    // pointer to rest in.
    row->set_valign(Gtk::Align::START);
    window.set_child(*row);
    int closes = 0;
    row->onClose = [&] { ++closes; };
    ASSERT_TRUE(testing_support::ui::show(window));
    ASSERT_TRUE(testing_support::ui::movePointer(window, 230, 115));  // below the row
    // The condition is never true, so this just runs the main loop for 100 ms, time in which a
    // wrongly shown button could appear.
    testing_support::ui::runUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(row->close().get_visible());
    ASSERT_TRUE(testing_support::ui::redraw(window));
    // Where each text line of the row lies before the pointer comes.
    auto linesAt = [&] {
        std::vector<std::pair<double, double>> at;
        for (auto* w : testing_support::ui::findAll(*row, [](Gtk::Widget& w) {
                 return dynamic_cast<Gtk::Label*>(&w) && w.get_mapped();
             })) {
            double x = 0, y = 0;
            w->translate_coordinates(*row, 0, 0, x, y);
            // Top edge and height, measured in the row's own coordinates; the horizontal position
            // is not compared.
            at.emplace_back(y, w->get_height());
        }
        return at;
    };
    const auto before = linesAt();
    const int height = row->get_height();
    ASSERT_TRUE(testing_support::ui::movePointer(window, 60, 12));
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return row->close().get_visible(); }));
    // The button counts as visible before the row is laid out again, so a frame must pass before
    // positions are measured.
    ASSERT_TRUE(testing_support::ui::redraw(window));
    EXPECT_EQ(linesAt(), before) << "no line moves when the close button shows";
    EXPECT_EQ(row->get_height(), height);
    ASSERT_TRUE(testing_support::ui::clickWidget(row->close()));
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return closes == 1; }));
    ASSERT_TRUE(testing_support::ui::movePointer(window, 230, 115));
    EXPECT_TRUE(testing_support::ui::runUntil([&] { return !row->close().get_visible(); }));
    // Lets go of the managed row while `closes`, which its onClose captured by reference, still
    // exists.
    window.unset_child();
}

}  // namespace
