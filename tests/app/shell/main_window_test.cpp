// The main window as a user meets it: the right-hand slot's rules, the close confirmation, the
// interface font size, renaming, the port click and the remembered sidebar divider.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include <gtkmm/label.h>

#include "git_repo.hpp"
#include "kessa/app/panels/audit_panel.hpp"
#include "kessa/app/panels/git_diff_panel.hpp"
#include "kessa/app/panels/notification_panel.hpp"
#include "kessa/app/panels/panel_table.hpp"
#include "kessa/app/panels/settings_panel.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/workspace_row_view.hpp"

#include "kessa/app/controller/launch_session.hpp"
#include "kessa/app/shell/ui_defaults.hpp"
#include "kessa/app/views/theme.hpp"
#include "shell_test.hpp"
#include "stderr_capture.hpp"
#include "ui/screenshot.hpp"
#include "ui/widget_find.hpp"

namespace shell_test {
namespace {

using kessa::app::views::AlertHookAnswer;
using kessa::app::views::AlertSpec;
using testing_support::ui::runUntil;

TEST_F(ShellTest, SlotShowsTogglesReusesAndReplaces) {
    ASSERT_TRUE(testing_support::ui::show(window()));
    MainWindow& w = window();
    w.hideRightPanel();  // nothing shown: nothing happens
    EXPECT_EQ(w.rightPanelView(), nullptr);

    w.showRightPanel(RightPanelType::settings);
    ASSERT_EQ(w.rightPanelType(), RightPanelType::settings);
    auto* settings = dynamic_cast<TestPanel*>(w.activePanel());
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(TestPanel::made, 1);
    EXPECT_EQ(settings->reloads, 0);

    auto shot = testing_support::ui::Screenshot::capture(w, artifacts() / "panel.png");
    ASSERT_TRUE(shot);
    // The panel's label sits in the middle of the 320-pixel slot at the right.
    EXPECT_NE(shot->ocr({shot->width() - 320, shot->height() / 2 - 60, 320, 120}).find("test panel"), std::string::npos);

    w.showRightPanel(RightPanelType::settings);  // the same kind again hides it
    EXPECT_FALSE(w.rightPanelType());
    EXPECT_EQ(w.activePanel(), nullptr);
    EXPECT_EQ(settings->get_parent(), nullptr);

    w.showRightPanel(RightPanelType::settings);  // a third time: the cached one, reloaded
    EXPECT_EQ(w.activePanel(), settings);
    EXPECT_EQ(TestPanel::made, 1);
    EXPECT_EQ(settings->reloads, 1);

    w.showRightPanel(RightPanelType::audit);  // another kind replaces it in one step
    EXPECT_EQ(w.rightPanelType(), RightPanelType::audit);
    EXPECT_EQ(TestPanel::made, 2);
    EXPECT_EQ(settings->get_parent(), nullptr);
    EXPECT_TRUE(w.cachedPanel(RightPanelType::settings));

    w.showRightPanel(RightPanelType::help);
    Gtk::Widget* help = w.activePanel();
    w.showRightPanel(RightPanelType::help);
    w.showRightPanel(RightPanelType::help);
    EXPECT_EQ(w.activePanel(), help);
    w.closeRightPanelClicked();
    EXPECT_FALSE(w.rightPanelType());
}

TEST_F(ShellTest, ConfirmCloseAsksUnlessTheSettingSaysOtherwise) {
    struct Case {
        std::optional<std::string> setting;
        bool asks;
    };
    const Case cases[] = {{std::nullopt, true}, {"true", true}, {"false", false}, {"TRUE", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.value_or("(missing)"));
        if (c.setting) bridge->setConfigValue("confirm-close", *c.setting);
        for (const std::string button : {"Close", "Cancel"}) {
            int asked = 0;
            kessa::app::views::setAlertHook([&](const AlertSpec& spec) -> std::optional<AlertHookAnswer> {
                ++asked;
                EXPECT_EQ(spec.message, "Close this pane?");
                EXPECT_EQ(spec.informativeText, "Its panels close too.");
                EXPECT_EQ(spec.buttons, (std::vector<std::string>{"Close", "Cancel"}));
                return AlertHookAnswer{button, std::nullopt};
            });
            std::optional<bool> answer;
            window().confirmClose("Close this pane?", "Its panels close too.", [&](bool go) { answer = go; });
            ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
            EXPECT_EQ(asked, c.asks ? 1 : 0);
            EXPECT_EQ(*answer, !c.asks || button == "Close");
        }
    }
}

// The font size of a widget's text as its attributes set it (Pango units), 0 when none is set.
int fontSizeOf(Gtk::Widget& w) {
    PangoAttrList* attributes = nullptr;
    if (auto* label = dynamic_cast<Gtk::Label*>(&w))
        attributes = gtk_label_get_attributes(label->gobj());
    else if (GTK_IS_TEXT(w.gobj()))
        attributes = gtk_text_get_attributes(GTK_TEXT(w.gobj()));
    if (!attributes) return 0;
    PangoAttrIterator* it = pango_attr_list_get_iterator(attributes);
    auto* font = reinterpret_cast<PangoAttrFontDesc*>(pango_attr_iterator_get(it, PANGO_ATTR_FONT_DESC));
    const int size = font ? pango_font_description_get_size(font->desc) : 0;
    pango_attr_iterator_destroy(it);
    return size;
}

TEST_F(ShellTest, InterfaceFontSizeIsTheWholeNumberElseThirteen) {
    const std::pair<std::optional<std::string>, double> cases[] = {
        {std::nullopt, 13}, {"15", 15}, {"12.5", 12.5}, {"15pt", 13}, {" 15", 13}, {"", 13}, {"big", 13},
    };
    // The first label of the sidebar, depth first, and the size it was made with.
    std::function<Gtk::Label*(Gtk::Widget&)> firstLabel = [&](Gtk::Widget& w) -> Gtk::Label* {
        if (auto* label = dynamic_cast<Gtk::Label*>(&w)) return label;
        for (auto* child = w.get_first_child(); child; child = child->get_next_sibling())
            if (auto* found = firstLabel(*child)) return found;
        return nullptr;
    };
    Gtk::Label* row = firstLabel(window().sidebarView());
    ASSERT_NE(row, nullptr);
    const int made = fontSizeOf(*row);
    ASSERT_GT(made, 0);
    for (const auto& [text, size] : cases) {
        if (!text) {
            EXPECT_EQ(bridge->configuration().number("ui-font-size"), size) << "(missing)";
            continue;
        }
        bridge->setConfigValue("ui-font-size", *text);
        EXPECT_EQ(bridge->configuration().number("ui-font-size"), size) << *text;
    }

    bridge->setConfigValue("ui-font-size", "15");  // the window follows the key
    PangoAttrList* attributes = gtk_label_get_attributes(row->gobj());
    ASSERT_NE(attributes, nullptr);
    PangoAttrIterator* it = pango_attr_list_get_iterator(attributes);
    auto* font = reinterpret_cast<PangoAttrFontDesc*>(pango_attr_iterator_get(it, PANGO_ATTR_FONT_DESC));
    ASSERT_NE(font, nullptr);
    // Scaled from the size it was made with, as every text is.
    EXPECT_NEAR(pango_font_description_get_size(font->desc), made * 15.0 / 13.0, 1);
    EXPECT_TRUE(pango_font_description_get_size_is_absolute(font->desc));
    pango_attr_iterator_destroy(it);
}

// Every label and editing text below `root`, depth first.
void textsBelow(Gtk::Widget& root, std::vector<Gtk::Widget*>& out) {
    if (dynamic_cast<Gtk::Label*>(&root) || GTK_IS_TEXT(root.gobj())) out.push_back(&root);
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) textsBelow(*child, out);
}

// The interface size scales every text from the size it was made with, so secondary texts stay
// smaller; panels that are not shown and search fields follow; other settings change no font.
TEST_F(ShellTest, InterfaceFontSizeScalesEveryTextKeepingItsRelation) {
    window().setPanelMaker([this](RightPanelType type) -> std::unique_ptr<Gtk::Widget> {
        if (type == RightPanelType::audit)
            return std::make_unique<kessa::app::panels::AuditPanel>(kessa::app::panels::PanelContext{bridge, nullptr, {}});
        return std::make_unique<TestPanel>();
    });
    ASSERT_TRUE(testing_support::ui::show(window()));
    window().showRightPanel(RightPanelType::audit);
    window().showRightPanel(RightPanelType::settings);  // the audit panel is cached, not shown
    std::vector<Gtk::Widget*> texts;
    textsBelow(window().sidebarView(), texts);
    textsBelow(window().statusBarView(), texts);
    ASSERT_NE(window().cachedPanel(RightPanelType::audit), nullptr);
    textsBelow(*window().cachedPanel(RightPanelType::audit), texts);
    std::map<Gtk::Widget*, int> before;
    std::set<int> sizes;
    for (auto* w : texts)
        if (const int size = fontSizeOf(*w)) sizes.insert(before[w] = size);
    ASSERT_GE(sizes.size(), 2u) << "texts of more than one size";
    const bool searchField = std::any_of(texts.begin(), texts.end(), [](Gtk::Widget* w) { return GTK_IS_TEXT(w->gobj()); });
    ASSERT_TRUE(searchField);

    const std::string err = testing_support::stderrOf([&] { bridge->setConfigValue("ui-font-size", "26"); });
    EXPECT_EQ(err.find("GTK_IS_ENTRY"), std::string::npos) << err;
    for (const auto& [w, size] : before) EXPECT_NEAR(fontSizeOf(*w), 2 * size, 1) << G_OBJECT_TYPE_NAME(w->gobj());
    for (auto* w : texts) {
        if (GTK_IS_TEXT(w->gobj())) {
            EXPECT_GT(fontSizeOf(*w), 0) << "the search field follows";
        }
    }

    // Another setting leaves the fonts alone.
    auto marked = std::find_if(before.begin(), before.end(), [](const auto& t) { return dynamic_cast<Gtk::Label*>(t.first); });
    ASSERT_NE(marked, before.end());
    // Marked by a font put on the label directly: a pass over the texts would put the scaled one back.
    Pango::AttrList mark;
    auto markFont = Pango::Attribute::create_attr_font_desc(kessa::app::views::systemFont(5));
    mark.insert(markFont);
    dynamic_cast<Gtk::Label*>(marked->first)->set_attributes(mark);
    bridge->setConfigValue("confirm-close", "false");
    EXPECT_EQ(fontSizeOf(*marked->first), 5 * PANGO_SCALE);
    // Back to 13: the sizes the texts were made with.
    bridge->setConfigValue("ui-font-size", "13");
    for (const auto& [w, size] : before) {
        if (w != marked->first) {
            EXPECT_EQ(fontSizeOf(*w), size);
        }
    }
}

// The interface size chosen in one run is the size the next run draws at: the saved session is
// restored as the application starts (restoreSessionAtLaunch, then reloadFromBridge), and the
// settings panel shows the size the texts have.
TEST_F(ShellTest, TheInterfaceSizeHoldsAcrossARestart) {
    std::vector<Gtk::Widget*> texts;
    textsBelow(window().sidebarView(), texts);
    textsBelow(window().statusBarView(), texts);
    std::vector<int> made;
    for (auto* w : texts) made.push_back(fontSizeOf(*w));
    ASSERT_GE(std::count_if(made.begin(), made.end(), [](int size) { return size > 0; }), 2);
    bridge->setConfigValue("ui-font-size", "26");
    bridge->saveSession();
    window().hide();
    controller.reset();

    // The next run.
    bridge = CoreBridge::create(std::nullopt, kessa::app::oversight::Services::create());
    controller = MainWindowController::create(bridge);
    kessa::app::controller::restoreSessionAtLaunch(*bridge);
    controller->reloadFromBridge();
    ASSERT_EQ(bridge->configuration().number("ui-font-size"), 26);
    ASSERT_TRUE(testing_support::ui::show(window()));
    EXPECT_DOUBLE_EQ(kessa::app::views::textScale(window().sidebarView()), 2.0);
    EXPECT_DOUBLE_EQ(kessa::app::views::textScale(window().statusBarView()), 2.0);
    std::vector<Gtk::Widget*> drawn;
    textsBelow(window().sidebarView(), drawn);
    textsBelow(window().statusBarView(), drawn);
    ASSERT_EQ(drawn.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i)
        if (made[i] > 0) {
            EXPECT_NEAR(fontSizeOf(*drawn[i]), 2 * made[i], 1) << G_OBJECT_TYPE_NAME(drawn[i]->gobj());
        }

    window().showRightPanel(RightPanelType::settings);
    auto* settings = dynamic_cast<kessa::app::panels::SettingsPanel*>(window().activePanel());
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->uiTextSizeValue().get_text(), "26pt");
    EXPECT_DOUBLE_EQ(kessa::app::views::textScale(settings->uiTextSizeValue()), 2.0);
}

// Rows made after a change of the size come at that size: a new workspace's row is scaled like
// the rows kept, which are scaled in place.
TEST_F(ShellTest, RowsMadeAfterAFontSizeChangeAreScaled) {
    ASSERT_TRUE(testing_support::ui::show(window()));
    auto& sidebar = window().sidebarView();
    ASSERT_TRUE(runUntil([&] { return !sidebar.rowWorkPending() && sidebar.rowView(0); }));
    auto* before = sidebar.rowView(0);
    std::vector<Gtk::Widget*> texts;
    textsBelow(*before, texts);
    std::vector<int> made;
    for (auto* w : texts) made.push_back(fontSizeOf(*w));
    ASSERT_GE(std::count_if(made.begin(), made.end(), [](int size) { return size > 0; }), 2);

    bridge->setConfigValue("ui-font-size", "26");
    bridge->createWorkspace("second", home().string());
    ASSERT_TRUE(runUntil([&] { return !sidebar.rowWorkPending() && sidebar.rowView(1); }));
    std::vector<Gtk::Widget*> remade;
    textsBelow(*sidebar.rowView(0), remade);
    ASSERT_EQ(remade.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i)
        if (made[i] > 0) {
            EXPECT_NEAR(fontSizeOf(*remade[i]), 2 * made[i], 1) << i;
        }
    EXPECT_NEAR(fontSizeOf(sidebar.rowView(1)->title()), fontSizeOf(sidebar.rowView(0)->title()), 1) << "the new workspace's row";
}

// A widget's box in the window's coordinates.
graphene_rect_t boundsIn(Gtk::Widget& widget, Gtk::Window& window) {
    graphene_rect_t bounds{};
    EXPECT_TRUE(gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(window.gobj()), &bounds));
    return bounds;
}

// The drawn widgets named `name` below `root`, top to bottom.
std::vector<Gtk::Widget*> drawnNamed(Gtk::Widget& root, const std::string& name) {
    return testing_support::ui::findAll(root, [&](Gtk::Widget& w) { return w.get_name().raw() == name && w.get_mapped(); });
}

// The height of one line of a label's text (its smallest height, margins left out).
int oneLine(Gtk::Widget& label) {
    int minimum = 0, natural = 0, ignored = 0;
    label.measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, ignored, ignored);
    return minimum - label.get_margin_top() - label.get_margin_bottom();
}

std::unique_ptr<Gtk::Widget> makeRealPanel(const std::shared_ptr<CoreBridge>& bridge, RightPanelType type) {
    const kessa::app::panels::PanelContext context{bridge, nullptr, {}};
    if (type == RightPanelType::notifications) return std::make_unique<kessa::app::panels::NotificationPanel>(context);
    if (type == RightPanelType::gitDiff) return std::make_unique<kessa::app::panels::GitDiffPanel>(context);
    return std::make_unique<TestPanel>();
}

// At 20 points the notification rows grow with their texts: title, badge, body and time line
// each lie whole inside their row, rows do not overlap, and each text keeps its relation to the
// base size (title 13, body 11, time 10 at 13). Rows the panel rebinds or makes on a reload of
// its own, with no word from the window's controller, come at that size too.
TEST_F(ShellTest, AtTwentyPointsNotificationRowsGrowToShowEveryLine) {
    using kessa::app::controller::NotifyUrgencyDTO;
    for (int i = 0; i < 3; ++i)
        bridge->postNotification("WS", "Build " + std::to_string(i) + " finished", "all tests green",
                                 NotifyUrgencyDTO::normal);
    window().setPanelMaker([this](RightPanelType type) { return makeRealPanel(bridge, type); });
    ASSERT_TRUE(testing_support::ui::show(window()));
    bridge->setConfigValue("ui-font-size", "20");
    window().showRightPanel(RightPanelType::notifications);
    auto& panel = dynamic_cast<kessa::app::panels::NotificationPanel&>(*window().activePanel());

    // Every text of every row whole in its row, the last row excepted when the panel cuts it.
    auto tidy = [&] {
        const auto rows = drawnNamed(panel, "notification-row");
        return std::all_of(rows.begin(), rows.end(), [&](Gtk::Widget* row) {
            return std::ranges::all_of(testing_support::ui::findAll(*row, [](Gtk::Widget& w) {
                return dynamic_cast<Gtk::Label*>(&w) != nullptr;
            }), [&](Gtk::Widget* label) {
                return label->get_height() >= oneLine(*label);
            });
        });
    };
    auto check = [&](std::size_t expectedRows) {
        // The rows settle within a few frames (bound, then measured at their new size).
        runUntil([&] { return testing_support::ui::redraw(window()) && drawnNamed(panel, "notification-row").size() >= expectedRows && tidy(); }, std::chrono::seconds(2));
        const auto rows = drawnNamed(panel, "notification-row");
        ASSERT_GE(rows.size(), expectedRows);
        double lastBottom = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            const auto row = boundsIn(*rows[i], window());
            // Only rows wholly in the list's view: the last one may be cut by the panel's bottom.
            if (row.origin.y + row.size.height > boundsIn(panel, window()).size.height) break;
            EXPECT_GE(row.origin.y, lastBottom - 0.5) << "rows overlap";
            lastBottom = row.origin.y + row.size.height;
            std::vector<Gtk::Widget*> texts;
            textsBelow(*rows[i], texts);
            ASSERT_EQ(texts.size(), 4u);  // title, badge, body, time
            const double made[] = {13, 9, 11, 10};
            for (std::size_t t = 0; t < texts.size(); ++t) {
                auto& label = dynamic_cast<Gtk::Label&>(*texts[t]);
                EXPECT_TRUE(label.get_mapped()) << label.get_text();
                const auto box = boundsIn(label, window());
                EXPECT_GE(box.origin.y, row.origin.y - 0.5) << label.get_text();
                EXPECT_LE(box.origin.y + box.size.height, row.origin.y + row.size.height + 0.5) << label.get_text();
                EXPECT_GE(box.size.height, oneLine(label)) << label.get_text() << " gets less than one line";
                EXPECT_NEAR(fontSizeOf(label), made[t] * 20 / 13 * PANGO_SCALE, 2) << label.get_text();
            }
        }
    };
    check(3);
    const auto shot = testing_support::ui::Screenshot::capture(window(), artifacts() / "notifications-20pt.png");
    ASSERT_TRUE(shot);

    // The panel reloads on its own: more rows are made and the old ones rebound.
    for (int i = 0; i < 12; ++i)
        bridge->postNotification("WS", "Task " + std::to_string(i) + " done", "the queue moved on",
                                 NotifyUrgencyDTO::critical);
    panel.reload();
    check(5);
}

// Rows a panel builds when its worker's result arrives, long after the panel was made and
// shown, come at the interface size without another pass of the window: the git changes panel
// lists a repository's files at 26 points.
TEST_F(ShellTest, GitRowsBuiltAfterABackgroundLoadComeAtTheInterfaceSize) {
    testing_support::GitRepo repo(home());
    testing_support::write_file(repo.path() / "tracked.txt", "two\n");
    bridge->setConfigValue("ui-font-size", "26");
    bridge->createWorkspace("repo", repo.dir());
    window().setPanelMaker([this](RightPanelType type) { return makeRealPanel(bridge, type); });
    ASSERT_TRUE(testing_support::ui::show(window()));
    window().showRightPanel(RightPanelType::gitDiff);
    auto& panel = dynamic_cast<kessa::app::panels::GitDiffPanel&>(*window().activePanel());
    ASSERT_TRUE(runUntil([&] { return panel.settled() && !drawnNamed(panel, "git-file-row").empty(); }));
    ASSERT_TRUE(testing_support::ui::redraw(window()));
    const auto rows = drawnNamed(panel, "git-file-row");
    ASSERT_EQ(rows.size(), 1u);
    std::vector<Gtk::Widget*> texts;
    textsBelow(*rows[0], texts);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(dynamic_cast<Gtk::Label&>(*texts[0]).get_text(), "M  tracked.txt");
    EXPECT_NEAR(fontSizeOf(*texts[0]), 11 * 2 * PANGO_SCALE, 2) << "made at 11";
    const auto row = boundsIn(*rows[0], window()), text = boundsIn(*texts[0], window());
    EXPECT_LE(text.origin.y + text.size.height, row.origin.y + row.size.height + 0.5) << "the name lies inside its row";
}

// Collapsing and opening the sidebar move the divider over several frames, ending where they
// should. The animation goes by the frame clock: a frame that comes late on a busy machine is a
// step further on, and one later than the whole animation ends it in one step. So the sidebar is
// collapsed and opened again until each way has been seen taking a step between.
TEST_F(ShellTest, TheSidebarCollapseIsAnimated) {
    ASSERT_TRUE(testing_support::ui::show(window()));
    auto& split = window().mainSplitView();
    std::map<int, bool> stepped{{48, false}, {240, false}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(stepped[48] && stepped[240]) && std::chrono::steady_clock::now() < deadline) {
        for (const int target : {48, 240}) {
            SCOPED_TRACE(target);
            const int from = split.get_position();
            std::set<int> between;
            auto watch = split.property_position().signal_changed().connect([&] {
                const int p = split.get_position();
                if (p != from && p != target) between.insert(p);
            });
            window().toggleSidebar();
            ASSERT_TRUE(runUntil([&] { return !window().isSidebarAnimating() && split.get_position() == target; }));
            watch.disconnect();
            for (int p : between) EXPECT_TRUE(p > std::min(from, target) && p < std::max(from, target)) << p;
            stepped[target] = stepped[target] || !between.empty();
        }
    }
    EXPECT_TRUE(stepped[48]) << "no step seen between 240 and 48";
    EXPECT_TRUE(stepped[240]) << "no step seen between 48 and 240";
}

// The divider narrows the expanded sidebar down to its avatar width: the header and the
// "Recently closed" header are cut or ellipsized instead of holding it at their own width.
TEST_F(ShellTest, TheDividerNarrowsTheExpandedSidebarToFortyEight) {
    const auto closed = bridge->createWorkspace("a closed workspace with a long title", home().string());
    bridge->closeWorkspace(closed.id);
    ASSERT_TRUE(testing_support::ui::show(window()));
    auto& split = window().mainSplitView();
    auto& sidebar = window().sidebarView();
    ASSERT_TRUE(runUntil([&] { return sidebar.get_width() == 240; }));
    const std::string err = testing_support::stderrOf([&] {
        for (const int target : {120, 48}) {
            split.set_position(target);
            EXPECT_TRUE(runUntil([&] { return std::abs(sidebar.get_width() - target) <= 1; }))
                << target << ": " << sidebar.get_width();
        }
    });
    EXPECT_EQ(err, "");
    EXPECT_FALSE(sidebar.collapsed());
    EXPECT_EQ(split.get_position(), 48);
    const auto shot = testing_support::ui::Screenshot::capture(window(), artifacts() / "sidebar-48.png");
    ASSERT_TRUE(shot);
}

// From 48 px up the sidebar's rows are tidy: no text runs past the sidebar's edge, where it
// would be cut mid-glyph; a text narrower than it would like ends in an ellipsis; what has no
// room at all (a badge, the closing time) is left out whole.
TEST_F(ShellTest, SidebarRowTextsEllipsizeFromFortyEightPixelsUp) {
    const auto closed = bridge->createWorkspace("a closed workspace with a long title", home().string());
    bridge->closeWorkspace(closed.id);
    const std::string id = bridge->workspaces().activeWorkspace()->id;
    ASSERT_TRUE(bridge->renameWorkspace(id, "workspace with a rather long title"));
    bridge->postNotification(id, "done", "the build is green", kessa::app::controller::NotifyUrgencyDTO::normal);
    bridge->updatePorts(id, {3000, 8080, 5173, 9229});
    ASSERT_TRUE(testing_support::ui::show(window()));
    auto& split = window().mainSplitView();
    auto& sidebar = window().sidebarView();
    ASSERT_TRUE(runUntil([&] { return !sidebar.rowWorkPending() && sidebar.rowView(0) && sidebar.get_width() == 240; }));
    for (const int width : {48, 60, 96, 160, 240}) {
        SCOPED_TRACE(width);
        split.set_position(width);
        ASSERT_TRUE(runUntil([&] { return sidebar.get_width() == width; })) << sidebar.get_width();
        ASSERT_TRUE(testing_support::ui::redraw(window()));
        std::vector<Gtk::Widget*> rows{sidebar.rowView(0)};
        for (auto* row : testing_support::ui::findAll(sidebar, [](Gtk::Widget& w) {
                 return w.has_css_class("kessa-history-row") && w.get_mapped();
             }))
            rows.push_back(row);
        ASSERT_EQ(rows.size(), 2u) << "the workspace row and the closed one";
        const double edge = boundsIn(sidebar, window()).origin.x + width;
        int texts = 0;
        for (auto* row : rows) {
            for (auto* w : testing_support::ui::findAll(*row, [](Gtk::Widget& w) {
                     return dynamic_cast<Gtk::Label*>(&w) && w.get_mapped() && w.get_child_visible();
                 })) {
                auto& label = static_cast<Gtk::Label&>(*w);
                ++texts;
                const auto box = boundsIn(label, window());
                EXPECT_LE(box.origin.x + box.size.width, edge + 0.5) << label.get_text() << " runs past the edge";
                int minimum = 0, natural = 0, ignored = 0;
                label.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
                natural -= label.get_margin_start() + label.get_margin_end();
                if (label.get_width() < natural) {
                    EXPECT_TRUE(label.get_layout()->is_ellipsized()) << label.get_text() << " is cut, not ellipsized";
                }
            }
        }
        EXPECT_GE(texts, 3) << "a title, a folder and a closed one at the least";
        if (width == 48 || width == 96) {
            ASSERT_TRUE(testing_support::ui::Screenshot::capture(
                window(), artifacts() / ("sidebar-rows-" + std::to_string(width) + ".png")));
        }
    }
}

TEST_F(ShellTest, RenameTrimsAndIgnoresBlankTitles) {
    const std::string id = bridge->workspaces().activeWorkspace()->id;
    struct Case {
        std::string button, typed, title;
    };
    const Case cases[] = {
        {"Rename", "  api server \n", "api server"},
        {"Rename", " \t\n ", "api server"},
        {"Cancel", "other", "api server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        std::optional<std::string> shownText;
        kessa::app::views::setAlertHook([&](const AlertSpec& spec) -> std::optional<AlertHookAnswer> {
            shownText = spec.textField;
            return AlertHookAnswer{c.button, c.typed};
        });
        const std::string before = bridge->workspaces().activeWorkspace()->title;
        window().showRenameWorkspaceDialog();
        ASSERT_TRUE(runUntil([&] { return shownText.has_value(); }));
        EXPECT_EQ(*shownText, before);
        runUntil([] { return !Glib::MainContext::get_default()->pending(); }, std::chrono::seconds(1));
        EXPECT_EQ(bridge->workspaces().activeWorkspace()->title, c.title);
    }
}

TEST_F(ShellTest, PortClickSplitsABrowserOrWithShiftOpensTheUsersBrowser) {
    std::vector<std::string> opened;
    window().setExternalOpener([&](const std::string& url) { opened.push_back(url); });
    const std::string workspace = bridge->workspaces().activeWorkspace()->id;

    window().sidebarView().onPortClick(8765, true);
    EXPECT_EQ(opened, std::vector<std::string>{"http://localhost:8765"});
    EXPECT_EQ(bridge->workspaces().trees().at(workspace).allPanels().size(), 1u);

    window().sidebarView().onPortClick(8765, false);
    EXPECT_EQ(opened.size(), 1u);
    const auto panels = bridge->workspaces().trees().at(workspace).allPanels();
    ASSERT_EQ(panels.size(), 2u);
    EXPECT_EQ(panels[1].panelType, kessa::app::controller::PanelTypeDTO::browser);
    EXPECT_EQ(panels[1].location, "http://localhost:8765");
}

TEST_F(ShellTest, SidebarDividerIsRememberedPrivately) {
    window().mainSplitView().set_position(300);
    window().saveDefaults();
    const auto file = kessa::app::shell::UiDefaults::defaultFile();
    EXPECT_EQ(kessa::app::shell::UiDefaults().integer("kessaSidebar"), 300);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A damaged file reads as no settings, with a log line, and the next save replaces it.
    testing_support::write_file(file, "[kessa\nkessaSidebar=");
    const std::string err = testing_support::stderrOf([] { EXPECT_FALSE(kessa::app::shell::UiDefaults().integer("kessaSidebar")); });
    EXPECT_NE(err.find("kessa: ignoring unreadable " + file.string()), std::string::npos) << err;
    MainWindow fresh(bridge);
    EXPECT_EQ(fresh.mainSplitView().get_position(), 240);
}

}  // namespace
}  // namespace shell_test
