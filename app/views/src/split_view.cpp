/*
 * Lays out two children with a strip between them that can be dragged, and a pane with a tab bar
 * above its content. A drag on the strip is reported in pixels; the split turns it into a share of
 * its own length and asks for a new allocation, where the share becomes positions. Both containers
 * ask for no minimum size and clip their children, so a window can shrink below what the contents
 * need. Children can be taken away to another parent, so layout first checks that they are still
 * here.
 */
#include "kessa/app/views/split_view.hpp"

#include <algorithm>
#include <cmath>

#include <gtk/gtk.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/snapshot.h>

#include "kessa/app/views/theme.hpp"

namespace kessa::app::views {

namespace {

// The -1 asks for the minimum with no limit on the other dimension.
int minimumOf(const Gtk::Widget& widget, Gtk::Orientation orientation) {
    int minimum = 0, natural = 0, minimumBaseline = -1, naturalBaseline = -1;
    widget.measure(orientation, -1, minimum, natural, minimumBaseline, naturalBaseline);
    return minimum;
}

int naturalOf(const Gtk::Widget& widget, Gtk::Orientation orientation) {
    int minimum = 0, natural = 0, minimumBaseline = -1, naturalBaseline = -1;
    widget.measure(orientation, -1, minimum, natural, minimumBaseline, naturalBaseline);
    return natural;
}

// Places `child` at the box, never smaller than it needs; the parent clips what sticks out.
void place(Gtk::Widget& child, int x, int y, int width, int height) {
    // GTK expects a widget to get at least its measured minimum. A child that needs 80 px and is
    // offered 60 is given 80, and the last 20 are cut off by the parent's hidden overflow.
    width = std::max(width, minimumOf(child, Gtk::Orientation::HORIZONTAL));
    height = std::max(height, minimumOf(child, Gtk::Orientation::VERTICAL));
    child.size_allocate(Gdk::Rectangle(x, y, width, height), -1);
}

// No minimum; the natural size of the children laid out along `along`.
void measureChildren(std::initializer_list<const Gtk::Widget*> children, Gtk::Orientation orientation,
                     Gtk::Orientation along, int extra, int& minimum, int& natural) {
    minimum = 0;
    // Along the layout direction sizes add up on top of `extra`; across it the largest child
    // counts. Two children 200 and 300 px wide, side by side, give a width of 500 plus `extra` and
    // the height of the taller one.
    natural = orientation == along ? extra : 0;
    for (const Gtk::Widget* child : children) {
        const int size = naturalOf(*child, orientation);
        natural = orientation == along ? natural + size : std::max(natural, size);
    }
}

// Whatever children are left leave with the parent: managed ones die, owned ones (a terminal
// pane, the divider) only lose their place.
void unparentChildren(Gtk::Widget& parent) {
    while (Gtk::Widget* child = parent.get_first_child()) child->unparent();
}

}  // namespace

// Each class has a GType of its own: GtkWidget itself cannot be made, and the size and drawing
// functions are overridden on that type.
SplitDividerView::SplitDividerView(bool vertical) : Glib::ObjectBase("KessaSplitDividerView"), isVertical(vertical) {
    gtk_widget_set_cursor_from_name(Gtk::Widget::gobj(), isVertical ? "col-resize" : "row-resize");
    auto drag = Gtk::GestureDrag::create();
    drag->set_button(GDK_BUTTON_PRIMARY);
    // The divider moves with the drag: points are taken in the parent's coordinates, which stay.
    auto along = [this](double x, double y) {
        double px = x, py = y;
        if (Gtk::Widget* parent = get_parent()) translate_coordinates(*parent, x, y, px, py);
        return isVertical ? px : py;
    };
    // Remembers where the drag began, in the parent's coordinates, so the first update measures
    // from there.
    drag->signal_drag_begin().connect([this, along](double x, double y) { lastPosition_ = along(x, y); });
    // The gesture is captured as a plain pointer: a counted one, held by the gesture's own
    // handler, would keep it alive for good.
    drag->signal_drag_update().connect([this, along, gesture = drag.get()](double dx, double dy) {
        double startX = 0, startY = 0;
        gesture->get_start_point(startX, startY);
        // Start and offset are in the strip's own coordinates, which shift as it moves. With the
        // strip at 300 and the start at 2, a move of 10 gives 302 to 312. Once the strip stands at
        // 310, 5 px more is an offset of 5 from 2, so 317, and the delta is 5.
        const double position = along(startX + dx, startY + dy);
        const double delta = position - lastPosition_;
        lastPosition_ = position;
        // `onDrag` receives the step since the last update, not the distance from the start, so
        // its receiver must add the steps up.
        if (onDrag && delta != 0) onDrag(delta);
    });
    add_controller(drag);
}

void SplitDividerView::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                     int& naturalBaseline) const {
    // True for the dimension in which the strip is thin: the width of a vertical strip, the height
    // of a horizontal one. In the other it asks for nothing and takes the length the split gives
    // it.
    const bool across = (orientation == Gtk::Orientation::HORIZONTAL) == isVertical;
    minimum = natural = across ? kThickness : 0;
    minimumBaseline = naturalBaseline = -1;
}

void SplitDividerView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    const float width = static_cast<float>(get_width()), height = static_cast<float>(get_height());
    // One pixel through the middle; the rest of the strip stays transparent.
    const graphene_rect_t line = isVertical ? GRAPHENE_RECT_INIT(std::floor(width / 2), 0, 1, height)
                                            : GRAPHENE_RECT_INIT(0, std::floor(height / 2), width, 1);
    snapshot->append_color(KessaTheme::dividerColor(), &line);
}

SplitView::SplitView(bool isVertical, Gtk::Widget& first, Gtk::Widget& second, double dividerPosition)
    : Glib::ObjectBase("KessaSplitView"), first_(first), divider_(isVertical), second_(second), ratio_(dividerPosition) {
    set_overflow(Gtk::Overflow::HIDDEN);
    set_hexpand(true);
    set_vexpand(true);
    // The parent order is also the drawing order: where a child is larger than its box, the strip
    // covers the first child and the second covers the strip.
    first_.set_parent(*this);
    divider_.set_parent(*this);
    second_.set_parent(*this);
    // The strip is a member of this view, so its callback cannot outlive the `this` it holds.
    divider_.onDrag = [this](double delta) { applyDelta(delta); };
}

// The children must leave here, before the members are destroyed: GTK complains about a widget
// that is finalized while it still has children.
SplitView::~SplitView() { unparentChildren(*this); }

void SplitView::applyDelta(double delta) {
    const int total = divider_.isVertical ? get_width() : get_height();
    // Before the first allocation the length is 0 and a share of it cannot be computed.
    if (total <= 0) return;
    // A drag of 50 px in a split 1000 px long moves a ratio of 0.5 to 0.55, within the two limits.
    ratio_ = std::clamp(ratio_ + delta / total, kMinimumRatio, kMaximumRatio);
    // The ratio has no part in measure_vfunc, so a new allocation is enough and the parents need
    // not measure again.
    queue_allocate();
}

void SplitView::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                              int& naturalBaseline) const {
    measureChildren({&first_, &second_}, orientation,
                    divider_.isVertical ? Gtk::Orientation::HORIZONTAL : Gtk::Orientation::VERTICAL,
                    SplitDividerView::kThickness, minimum, natural);
    minimumBaseline = naturalBaseline = -1;
}

void SplitView::size_allocate_vfunc(int width, int height, int) {
    if (first_.get_parent() != this || second_.get_parent() != this) return;  // being taken apart
    const bool sideBySide = divider_.isVertical;
    const int total = sideBySide ? width : height;
    const int room = total - SplitDividerView::kThickness;
    // The share first, then the 60 px minimum of either child, which wins.
    int firstLength = static_cast<int>(std::lround(total * ratio_));
    // The order decides who gives way. When the room is less than two minimums, the second line
    // puts the first child back to its minimum and the second child takes the rest, down to 0.
    // `ratio_` is left alone, so the chosen share returns when the split grows.
    firstLength = std::min(firstLength, room - kMinimumChild);
    firstLength = std::max(firstLength, kMinimumChild);
    const int secondStart = firstLength + SplitDividerView::kThickness;
    const int secondLength = std::max(total - secondStart, 0);
    if (sideBySide) {
        place(first_, 0, 0, firstLength, height);
        place(divider_, firstLength, 0, SplitDividerView::kThickness, height);
        place(second_, secondStart, 0, secondLength, height);
    } else {
        place(first_, 0, 0, width, firstLength);
        place(divider_, 0, firstLength, width, SplitDividerView::kThickness);
        place(second_, 0, secondStart, width, secondLength);
    }
}

// The tab bar stays for the pane's life and is held by reference; the content can be exchanged and
// is held by pointer.
PaneView::PaneView(Gtk::Widget& tabBar, Gtk::Widget& content)
    : Glib::ObjectBase("KessaPaneView"), tabBar_(tabBar), content_(&content) {
    set_overflow(Gtk::Overflow::HIDDEN);
    set_hexpand(true);
    set_vexpand(true);
    tabBar_.set_parent(*this);
    content_->set_parent(*this);
}

PaneView::~PaneView() { unparentChildren(*this); }

void PaneView::setContent(Gtk::Widget& content) {
    if (&content == content_) return;
    // The old content may already have been moved to another parent; then it must not be torn out
    // of its new place.
    if (content_->get_parent() == this) content_->unparent();
    content_ = &content;
    // Inserted after the tab bar, so the child order stays bar first, content second, as in the
    // constructor.
    content_->insert_after(*this, tabBar_);
    queue_resize();
}

void PaneView::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                             int& naturalBaseline) const {
    // While a child is elsewhere the pane measures as empty, so it does not ask a widget that
    // belongs to another parent.
    if (tabBar_.get_parent() != this || content_->get_parent() != this) {
        minimum = natural = 0;
        minimumBaseline = naturalBaseline = -1;
        return;
    }
    measureChildren({&tabBar_, content_}, orientation, Gtk::Orientation::VERTICAL, 0, minimum, natural);
    minimumBaseline = naturalBaseline = -1;
}

void PaneView::size_allocate_vfunc(int width, int height, int) {
    if (tabBar_.get_parent() != this || content_->get_parent() != this) return;  // being taken apart
    // The bar gets its natural height first and the content what is left: a bar of 28 px in a pane
    // of 300 leaves 272. In a pane lower than the bar the content is offered 0.
    const int bar = std::max(naturalOf(tabBar_, Gtk::Orientation::VERTICAL), 0);
    place(tabBar_, 0, 0, width, bar);
    place(*content_, 0, bar, width, std::max(height - bar, 0));
}

}  // namespace kessa::app::views
