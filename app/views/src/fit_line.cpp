/*
 * Lays children out in one row and leaves out those at the end that do not fit, instead of asking
 * for more width. measure_vfunc asks for the first child's minimum only, so the row can be
 * squeezed to that; size_allocate_vfunc then decides from the real width how many children are
 * shown and shares the spare pixels among them. Both work from the children's visible flag, which
 * dropping a child does not change.
 */
#include "kessa/app/views/fit_line.hpp"

#include <algorithm>
#include <vector>

#include <gtk/gtk.h>

namespace kessa::app::views {
namespace {

// Includes children left out by the last allocation: they are only child-invisible, so they are
// considered again when the row grows.
std::vector<Gtk::Widget*> visibleChildren(const Gtk::Widget& parent) {
    std::vector<Gtk::Widget*> children;
    for (auto* child = const_cast<Gtk::Widget&>(parent).get_first_child(); child; child = child->get_next_sibling())
        if (child->get_visible()) children.push_back(child);
    return children;
}

}  // namespace

FitLine::FitLine(int spacing) : Glib::ObjectBase("KessaFitLine"), spacing_(spacing) {
    // The children go when the widget is disposed (GTK finalises it before gtkmm's destructor).
    g_signal_connect(gobj(), "destroy", G_CALLBACK(+[](GtkWidget* self, gpointer) {
                         while (GtkWidget* child = gtk_widget_get_first_child(self)) gtk_widget_unparent(child);
                     }),
                     nullptr);
}

// Nothing to do here: GTK may have finalised the widget already, and its children went with it.
FitLine::~FitLine() = default;

void FitLine::removeAll() {
    while (auto* child = get_first_child()) child->unparent();
}

void FitLine::append(Gtk::Widget& child) { child.set_parent(*this); }

Gtk::SizeRequestMode FitLine::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

// With minimums 40, 30, 30, naturals 60, 50, 50 and a spacing of 6, the minimum width is 40 and
// the natural width 172. The height covers every visible child, even one that ends up left out, so
// it does not change with the width.
void FitLine::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                            int& naturalBaseline) const {
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
    const auto children = visibleChildren(*this);
    for (std::size_t i = 0; i < children.size(); ++i) {
        int childMinimum = 0, childNatural = 0, ignored = 0;
        children[i]->measure(orientation, -1, childMinimum, childNatural, ignored, ignored);
        if (orientation == Gtk::Orientation::VERTICAL) {
            minimum = std::max(minimum, childMinimum);
            natural = std::max(natural, childNatural);
        } else {
            if (i == 0) minimum = childMinimum;
            natural += childNatural + (i > 0 ? spacing_ : 0);
        }
    }
}

void FitLine::size_allocate_vfunc(int width, int height, int baseline) {
    const auto children = visibleChildren(*this);
    std::vector<GtkRequestedSize> sizes(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        int ignored = 0;
        children[i]->measure(Gtk::Orientation::HORIZONTAL, -1, sizes[i].minimum_size, sizes[i].natural_size, ignored,
                             ignored);
        sizes[i].data = children[i];
    }
    // As many children as fit at their least, the first always.
    std::size_t fit = children.empty() ? 0 : 1;
    int used = children.empty() ? 0 : sizes[0].minimum_size;
    // `used` is the width of the first `fit` children at their minimum, gaps included. In a width
    // of 90 the children above take 40, then 76; the third would need 112, so two are shown. It
    // stops at the first that does not fit, even if a later one is narrower.
    while (fit < children.size() && used + spacing_ + sizes[fit].minimum_size <= width) {
        used += spacing_ + sizes[fit].minimum_size;
        ++fit;
    }
    for (std::size_t i = fit; i < children.size(); ++i) children[i]->set_child_visible(false);
    shown_ = static_cast<int>(fit);
    if (fit == 0) return;

    // Zero when even the first child is wider than the row. GTK raises each minimum_size in place
    // towards its natural size and returns what is left: the 14 spare pixels make 40 and 30 into
    // 47 and 37.
    int extra = std::max(0, width - used);
    extra = gtk_distribute_natural_allocation(extra, static_cast<guint>(fit), sizes.data());
    int expanding = 0;
    for (std::size_t i = 0; i < fit; ++i)
        if (children[i]->compute_expand(Gtk::Orientation::HORIZONTAL)) ++expanding;
    int x = 0;
    for (std::size_t i = 0; i < fit; ++i) {
        int childWidth = sizes[i].minimum_size;
        if (expanding > 0 && children[i]->compute_expand(Gtk::Orientation::HORIZONTAL)) {
            // Dividing by the children still to come loses no pixel to rounding: 10 among three
            // gives 3, 3 and 4.
            const int share = extra / expanding;
            childWidth += share;
            extra -= share;
            --expanding;
        }
        // Undoes an earlier allocation that had left this child out.
        children[i]->set_child_visible(true);
        children[i]->size_allocate(Gtk::Allocation(x, 0, childWidth, height), baseline);
        x += childWidth + spacing_;
    }
}

}  // namespace kessa::app::views
