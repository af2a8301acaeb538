// The notification panel over a real CoreBridge: rows newest first, unread ones bold with a dot,
// urgency badges in their colours (read off the screen), long texts cut before the badge and
// the row's edge, "Mark All Read" and "Clear" through the header's buttons.
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "kessa/app/panels/notification_panel.hpp"
#include "panels_test.hpp"

namespace {

using kessa::app::controller::NotifyUrgencyDTO;
using kessa::app::panels::NotificationPanel;
using Urgency = NotifyUrgencyDTO;
namespace Theme = kessa::app::views::KessaTheme;

// The font weight a label's text is set in (normal when no font is set).
Pango::Weight weightOf(Gtk::Label& label) {
    // Stays normal unless a font description is found; if there are several, the last one decides.
    auto weight = Pango::Weight::NORMAL;
    // Pango hands over a new list holding copies of the attributes, so both the list and its
    // elements have to be freed below.
    GSList* attributes = pango_attr_list_get_attributes(label.get_attributes().gobj());
    for (GSList* at = attributes; at; at = at->next) {
        auto* attribute = static_cast<PangoAttribute*>(at->data);
        // A weight set through a separate weight attribute is not seen here. If a label set its
        // bold text that way, this helper would report it as normal.
        if (attribute->klass->type == PANGO_ATTR_FONT_DESC)
            weight = static_cast<Pango::Weight>(pango_font_description_get_weight(
                reinterpret_cast<PangoAttrFontDesc*>(attribute)->desc));
    }
    g_slist_free_full(attributes, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
    return weight;
}

// A theme colour as drawn on the panel's background.
testing_support::ui::Rgb drawn(const Gdk::RGBA& color) {
    // Theme colours can be partly transparent, while a screenshot holds the mixed result. Each
    // channel is blended by alpha: 1.0 at alpha 0.5 over 0.2 gives 0.6.
    const Gdk::RGBA under = Theme::sidebarBackground();
    const double a = color.get_alpha();
    return testing_support::ui::rgb255(color.get_red() * a + under.get_red() * (1 - a),
                                       color.get_green() * a + under.get_green() * (1 - a),
                                       color.get_blue() * a + under.get_blue() * (1 - a));
}

class NotificationPanelTest : public PanelsTest {
protected:
    // The fixture owns the panel, and a second call would replace it and leave the earlier
    // reference dangling.
    NotificationPanel& notificationPanel() { return showPanel<NotificationPanel>(context()); }

    // These pointers are borrowed from widgets of a list that reuses its rows. Call rows() again
    // after the list changes instead of keeping old parts.
    struct RowParts {
        Gtk::Widget* row;
        Gtk::Label *title, *badge, *body, *time;
        Gtk::Widget* dot;  // null when none is shown
    };
    // The drawn rows, top to bottom, taken apart by their labels: title, badge, body, time.
    std::vector<RowParts> rows() {
        std::vector<RowParts> out;
        for (auto* row : named("notification-row")) {
            auto labels = testing_support::ui::findAll(*row, [](Gtk::Widget& w) { return dynamic_cast<Gtk::Label*>(&w) != nullptr; });
            // The dot has to be mapped as well as present, so one that is kept in the row but
            // hidden counts as absent.
            auto dots = testing_support::ui::findAll(*row, [](Gtk::Widget& w) {
                return w.has_css_class("kessa-unread-dot") && w.get_mapped();
            });
            // A row with another number of labels is reported and left out, because indexing it
            // would read past the end. The callers' size checks then fail too.
            EXPECT_EQ(labels.size(), 4u);
            if (labels.size() != 4) continue;
            auto label = [&](std::size_t i) { return static_cast<Gtk::Label*>(labels[i]); };
            out.push_back({row, label(0), label(1), label(2), label(3), dots.empty() ? nullptr : dots.front()});
        }
        return out;
    }
    // A widget's box in the window's coordinates.
    graphene_rect_t boundsOf(Gtk::Widget& widget) {
        // Stays a zero box if the bounds can't be computed, which is also reported as a failure.
        // Window coordinates are what lets the tests use these boxes as screenshot positions.
        graphene_rect_t bounds{};
        EXPECT_TRUE(gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(window->gobj()), &bounds));
        return bounds;
    }
};

TEST_F(NotificationPanelTest, RowsShowNewestFirstWithUnreadOnesBoldAndDotted) {
    bridge->postNotification("WS", "Build finished", "all green", Urgency::low);
    bridge->postNotification("WS", "Tests failed", "3 failures", Urgency::critical);
    // Marks the two notifications posted so far, so the one posted next is the single unread row.
    bridge->markAllNotificationsRead();
    bridge->postNotification("WS", "Task done", "the queue is empty", Urgency::normal);
    auto& panel = notificationPanel();

    struct Expected {
        std::string title, badge, body;
        bool unread;
    };
    // The blanks around the badge words are part of the label's text, and the colour test relies
    // on the leading one.
    const std::vector<Expected> table{
        {"Task done", " NORMAL ", "the queue is empty", true},
        {"Tests failed", " CRITICAL ", "3 failures", false},
        {"Build finished", " LOW ", "all green", false},
    };
    const auto shown = rows();
    ASSERT_EQ(shown.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].title);
        const RowParts& row = shown[i];
        EXPECT_EQ(row.title->get_text().raw(), table[i].title);
        EXPECT_EQ(row.badge->get_text().raw(), table[i].badge);
        EXPECT_EQ(row.body->get_text().raw(), table[i].body);
        // Row i is compared with entry i of the controller's list, so this also checks that both
        // run in the same order.
        EXPECT_EQ(row.time->get_text().raw(), bridge->notifications().list()[i].timestamp) << "as stored";
        EXPECT_EQ(weightOf(*row.title), table[i].unread ? Pango::Weight::BOLD : Pango::Weight::NORMAL);
        EXPECT_EQ(row.dot != nullptr, table[i].unread);
        // The title starts 16 pixels from the row's left edge when unread and 12 when read, with
        // half a pixel allowed for layout rounding.
        EXPECT_NEAR(boundsOf(*row.title).origin.x - boundsOf(*row.row).origin.x, table[i].unread ? 16 : 12, 0.5);
        EXPECT_EQ(row.row->get_height(), 64);
    }
    EXPECT_FALSE(panel.emptyBox().get_mapped());
}

TEST_F(NotificationPanelTest, BadgesAndTheDotAreDrawnInTheirColours) {
    bridge->postNotification("WS", "low", "", Urgency::low);
    bridge->postNotification("WS", "normal", "", Urgency::normal);
    bridge->postNotification("WS", "critical", "", Urgency::critical);
    notificationPanel();
    // The rows are measured before the screenshot is taken. Nothing changes the list in between,
    // so the boxes still fit the picture.
    const auto shown = rows();
    ASSERT_EQ(shown.size(), 3u);
    auto shot = screenshot("badges");
    ASSERT_TRUE(shot);
    // Newest first: critical, normal, low.
    const std::vector<std::pair<const char*, Gdk::RGBA>> table{
        {"critical", Theme::red()}, {"normal", Theme::accentBlue()}, {"low", Theme::secondaryText()}};
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].first);
        // The badge's first pixels lie under its leading blank: background only.
        const auto badge = boundsOf(*shown[i].badge);
        // Two pixels in from the left and half-way down stays clear of the badge's letters, whose
        // antialiased edges would spoil the comparison.
        const int x = static_cast<int>(badge.origin.x) + 2, y = static_cast<int>(badge.origin.y + badge.size.height / 2);
        EXPECT_TRUE(shot->at(x, y).near(drawn(table[i].second), 12)) << shot->at(x, y) << " " << shot->file();
        ASSERT_NE(shown[i].dot, nullptr);
        const auto dot = boundsOf(*shown[i].dot);
        EXPECT_EQ(dot.size.width, 8);
        EXPECT_EQ(dot.size.height, 8);
        // The dot is 8 pixels wide and high, so an offset of 4 hits its centre, away from the
        // rounded rim.
        const int dx = static_cast<int>(dot.origin.x + 4), dy = static_cast<int>(dot.origin.y + 4);
        EXPECT_TRUE(shot->at(dx, dy).near(drawn(Theme::accentBlue()), 12)) << shot->at(dx, dy);
    }
}

TEST_F(NotificationPanelTest, LongTextsAreCutBeforeTheBadgeAndTheRowsEdge) {
    const std::string longTitle(300, 'T'), longBody(400, 'b');
    bridge->postNotification("WS", longTitle, longBody, Urgency::critical);
    notificationPanel();
    screenshot("long");
    const auto shown = rows();
    ASSERT_EQ(shown.size(), 1u);
    const RowParts& row = shown[0];
    EXPECT_TRUE(row.title->get_layout()->is_ellipsized());
    EXPECT_TRUE(row.body->get_layout()->is_ellipsized());
    const auto title = boundsOf(*row.title), badge = boundsOf(*row.badge), body = boundsOf(*row.body),
               cell = boundsOf(*row.row);
    // Being ellipsized does not prove that the title keeps clear of the badge, so the boxes are
    // compared as well: at least 4 pixels between the two, less half a pixel for rounding.
    EXPECT_LE(title.origin.x + title.size.width, badge.origin.x - 4 + 0.5);
    // The badge stays 8 pixels from the row's right edge, so a long title neither pushes it out
    // nor squeezes that margin.
    EXPECT_NEAR(cell.origin.x + cell.size.width - (badge.origin.x + badge.size.width), 8, 0.5);
    EXPECT_LE(body.origin.x + body.size.width, cell.origin.x + cell.size.width - 8 + 0.5);
    // Long texts must not wrap and make the row taller than the others.
    EXPECT_EQ(cell.size.height, 64);
}

TEST_F(NotificationPanelTest, MarkAllReadAndClearWorkFromTheHeaderAsChangesOfTheList) {
    auto calls = std::make_shared<std::vector<controller_test::Call>>();
    // The recorder is attached before the panel exists and writes into the shared vector, which
    // the test reads at the end.
    controller_test::SignalRecorder recorder(*bridge, calls);
    auto& panel = notificationPanel();
    EXPECT_TRUE(panel.emptyBox().get_mapped());
    EXPECT_FALSE(panel.list().get_mapped());
    EXPECT_TRUE(has(textsOf(panel), "No notifications"));
    EXPECT_TRUE(has(textsOf(panel), "Notifications from workspace agents will appear here"));

    for (int i = 0; i < 3; ++i) bridge->postNotification("WS", "note " + std::to_string(i), "body", Urgency::normal);
    panel.reload();
    // The list was hidden: it learns its height, then binds its rows in the next frame.
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return rows().size() == 3; }));
    for (const auto& row : rows()) EXPECT_NE(row.dot, nullptr);
    // Drops the signals caused by posting, so what is heard later comes from the two button
    // clicks.
    calls->clear();

    ASSERT_TRUE(testing_support::ui::clickWidget(panel.markAllReadButton()));
    // The click is handled in the main loop, so the test waits for the controller's list to change
    // before it looks at the rows.
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return bridge->notifications().list().front().read; }));
    testing_support::ui::redraw(*window);
    // The rows are fetched anew, since the widgets found before the click may have been bound
    // again.
    for (const auto& row : rows()) {
        EXPECT_EQ(row.dot, nullptr);
        EXPECT_EQ(weightOf(*row.title), Pango::Weight::NORMAL);
    }
    for (const auto& n : bridge->notifications().list()) EXPECT_TRUE(n.read);
    screenshot("read");

    ASSERT_TRUE(testing_support::ui::clickWidget(panel.clearButton()));
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return bridge->notifications().list().empty(); }));
    EXPECT_TRUE(panel.notifications().empty());
    EXPECT_TRUE(panel.emptyBox().get_mapped());
    EXPECT_FALSE(panel.list().get_mapped());
    EXPECT_TRUE(has(textsOf(panel), "No notifications"));
    std::vector<std::string> heard;
    for (const auto& call : *calls) heard.push_back(call.text);
    // One list change per click and nothing else. The comparison is exact, so an extra signal or a
    // separate one for each notification would fail it.
    EXPECT_EQ(heard, (std::vector<std::string>{"notifications", "notifications"})) << "no notification received";
    screenshot("cleared");
}

TEST_F(NotificationPanelTest, AThousandNotificationsKeepRowWidgetsNearTheVisibleCount) {
    // Numbers 0 to 199 fall out at the limit of 1,000, and number 1199, posted last, is the top
    // row.
    for (int i = 0; i < 1200; ++i) bridge->postNotification("WS", "note " + std::to_string(i), "", Urgency::low);
    auto& panel = notificationPanel();
    EXPECT_EQ(panel.notifications().size(), 1000u) << "the controller keeps 1,000";
    testing_support::ui::redraw(*window);
    // A window 900 pixels high has room for about 14 rows of 64 pixels. The limit of 30 leaves
    // space for spare widgets but fails if rows are made for the whole list.
    EXPECT_LT(panel.list().rowWidgets(), 30u);
    EXPECT_EQ(rows().front().title->get_text().raw(), "note 1199");
}

}  // namespace
