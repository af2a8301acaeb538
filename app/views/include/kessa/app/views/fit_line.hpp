#pragma once
// FitLine: a horizontal line of views in order, spaced like a box, that never draws one cut at
// its edge. Its least width is its first child's (a text that ellipsizes); when the line is
// narrower than all children need at their least, the last ones are left out until the rest
// fit. Space beyond the least goes first to the children nearest their natural width, then to
// those that expand.
#include <gtkmm/widget.h>

namespace kessa::app::views {

class FitLine : public Gtk::Widget {
public:
    explicit FitLine(int spacing = 0);
    ~FitLine() override;
    void append(Gtk::Widget& child);
    void removeAll();
    // The children drawn at the last allocation (the visible ones that fit).
    int shownChildren() const { return shown_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    int spacing_;
    int shown_ = 0;
};

}  // namespace kessa::app::views
