// The panels' list drawn where the panels put it: in a paned beside other content and inside a
// scrolled viewport. Rebinding rows for new items or a scroll must leave every ancestor drawn.
#include <string>

#include <glib.h>
#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>
#include <gtkmm/paned.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stylecontext.h>
#include <gtkmm/window.h>

#include "kessa/app/panels/row_list.hpp"
#include "ui/screenshot.hpp"
#include "ui/widget_test.hpp"

namespace {

using kessa::app::panels::IndexListModel;
using kessa::app::panels::RowList;
using testing_support::ui::Rgb;
using testing_support::ui::Screenshot;

// GTK reports a widget it had to skip while drawing; the count is what the tests look at.
int& skippedDraws() {
    // One count for the whole process, shared by the log writer and the tests, so SetUp zeroes it
    // before each test.
    static int count = 0;
    return count;
}

GLogWriterOutput countSkippedDraws(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer data) {
    // A negative length marks a null-terminated string in GLib's structured logging; only such a
    // value may be turned into a std::string without giving its size.
    for (gsize i = 0; i < n; ++i)
        if (std::string(fields[i].key) == "MESSAGE" && fields[i].length < 0 &&
            std::string(static_cast<const char*>(fields[i].value)).find("without a current allocation") != std::string::npos)
            ++skippedDraws();
    // Every message still goes to the default writer, counted or not, so the log reads as usual.
    return g_log_writer_default(level, fields, n, data);
}

class RowListTest : public testing_support::ui::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked for here.
        if (HasFatalFailure()) return;
        // GLib lets the writer be set only once per process, while SetUp runs for each test; the
        // static's initializer runs on the first call alone.
        static const bool writerSet = [] {
            g_log_set_writer_func(countSkippedDraws, nullptr, nullptr);
            return true;
        }();
        (void)writerSet;
        auto css = Gtk::CssProvider::create();
        css->load_from_data(".test-row { background: rgb(200, 30, 30); } .test-side { background: rgb(30, 30, 200); }");
        Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css, GTK_STYLE_PROVIDER_PRIORITY_USER);
        skippedDraws() = 0;
        model = IndexListModel::create();
    }

    // Both lists come from here and share the model, so one reset changes the two of them. Text
    // length jumps between neighbours: position 16 gives 17 x's and "16", 19 characters, position
    // 17 one x and "17", 3 characters.
    RowList* makeList() {
        return Gtk::make_managed<RowList>(
            model, 30,
            [] {
                auto* row = Gtk::make_managed<Gtk::Label>("");
                row->add_css_class("test-row");
                return row;
            },
            [](Gtk::Widget& row, guint position) {
                // Texts of changing width: each bind asks for a new size.
                static_cast<Gtk::Label&>(row).set_text(std::string(position % 17 + 1, 'x') + std::to_string(position));
            });
    }

    Glib::RefPtr<IndexListModel> model;
};

TEST_F(RowListTest, NewItemsAndScrollsLeaveThePanedAndTheViewportDrawn) {
    model->reset(40);
    Gtk::Window window;
    window.set_default_size(600, 400);
    Gtk::Paned paned(Gtk::Orientation::HORIZONTAL);
    auto* side = Gtk::make_managed<Gtk::Box>();
    side->add_css_class("test-side");
    // As wide as the paned's position below, so x = 100 lies in the middle of this side.
    side->set_size_request(200, -1);
    paned.set_start_child(*side);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    // Equal halves of a height of about 400: the direct list is sampled at y = 20, the scrolled
    // one at y = 220, just below the middle.
    column->set_homogeneous(true);
    auto* direct = makeList();
    column->append(*direct);
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll->set_vexpand(true);
    auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    auto* scrolled = makeList();
    scrolled->set_size_request(-1, 150);
    inner->append(*scrolled);
    scroll->set_child(*inner);
    column->append(*scroll);
    paned.set_end_child(*column);
    paned.set_position(200);
    window.set_child(paned);
    ASSERT_TRUE(testing_support::ui::show(window));

    // Item counts go 30, 127, 224 up to 515 and scroll offsets 7, 52, 97 up to 232, so both change
    // before each redraw.
    for (int step = 0; step < 6; ++step) {
        model->reset(static_cast<guint>(30 + step * 97));
        for (auto* list : {direct, scrolled}) list->vadjustment()->set_value(step * 45.0 + 7);
        // Drawn in every step, as a skipped widget is reported only while drawing.
        ASSERT_TRUE(testing_support::ui::redraw(window));
    }
    const auto shot = Screenshot::capture(window, artifacts() / "lists.png");
    ASSERT_TRUE(shot);
    // Read after the capture, so that warnings from its drawing count too.
    EXPECT_EQ(skippedDraws(), 0);
    EXPECT_TRUE(shot->at(100, 200).near({30, 30, 200}, 8)) << "paned start child " << shot->at(100, 200);
    EXPECT_TRUE(shot->at(550, 20).near({200, 30, 30}, 8)) << "list in the paned " << shot->at(550, 20);
    EXPECT_TRUE(shot->at(550, 220).near({200, 30, 30}, 8)) << "list in the viewport " << shot->at(550, 220);
    // The paned is declared after the window and so destroyed before it; it is detached while both
    // still exist.
    window.unset_child();
}

}  // namespace
