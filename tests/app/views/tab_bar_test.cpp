// The pane bar at the widths a pane can have, down to the narrowest: the close button always
// whole on the bar, every other action on the bar or in its menu, nothing past the bar's end.
#include <gtkmm/button.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/window.h>

#include "kessa/app/views/tab_bar_view.hpp"
#include "ui/x_input.hpp"
#include "views_test.hpp"

namespace {

using kessa::app::views::TabBarView;
using testing_support::ui::runUntil;

class TabBar : public ViewsTest {};

// Whether `child` is drawn on the bar, wholly inside its width.
bool wholeOnBar(TabBarView& bar, Gtk::Widget& child) {
    graphene_rect_t bounds;
    if (!child.get_child_visible() || !gtk_widget_compute_bounds(child.gobj(), bar.gobj(), &bounds)) return false;
    return bounds.origin.x >= 0 && bounds.origin.x + bounds.size.width <= bar.get_width();
}

TEST_F(TabBar, KeepsTheCloseButtonAndMenusWhatHasNoRoom) {
    constexpr int kClose = 5;
    const struct {
        int width;
        int onBar;  // how many of the six buttons
    } cases[] = {{60, 1}, {100, 2}, {130, 3}, {400, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        int closed = 0;
        TabBarView bar([] {}, [] {}, [&] { ++closed; }, [] {}, [] {}, [] {});
        Gtk::Window window;
        window.set_default_size(c.width, TabBarView::kHeight);
        window.set_child(bar);
        ASSERT_TRUE(testing_support::ui::show(window));
        ASSERT_TRUE(runUntil([&] { return bar.get_width() == c.width; })) << bar.get_width();

        EXPECT_TRUE(bar.onBar(kClose));
        EXPECT_TRUE(wholeOnBar(bar, *bar.button(kClose)));
        int shown = 0;
        for (int i = 0; i < TabBarView::kButtonCount; ++i) {
            EXPECT_EQ(wholeOnBar(bar, *bar.button(i)), bar.onBar(i)) << i;
            shown += bar.onBar(i);
        }
        EXPECT_EQ(shown, c.onBar);
        const bool menu = shown < TabBarView::kButtonCount;
        EXPECT_EQ(wholeOnBar(bar, bar.overflowButton()), menu);
        ASSERT_TRUE(testing_support::ui::clickWidget(*bar.button(kClose)));
        EXPECT_TRUE(runUntil([&] { return closed == 1; }));
    }
}

}  // namespace
