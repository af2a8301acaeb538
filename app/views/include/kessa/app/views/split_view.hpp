#pragma once
// The widgets a container lays its pane tree out with. A split holds its first child, a 5 px
// divider and its second child, side by side or stacked, at half and half when made; dragging
// the divider moves the share. A pane holds its 32 px tab bar over the panel's content.
// Neither asks for a minimum size: each child gets at least what it needs and is clipped to its
// place, so only the 60 px rule of the split decides how small a child gets.
#include <functional>

#include <gtkmm/widget.h>

namespace kessa::app::views {

class SplitDividerView : public Gtk::Widget {
public:
    // `isVertical`: a vertical line between side-by-side children; else a horizontal one
    // between stacked children.
    explicit SplitDividerView(bool isVertical);

    static constexpr int kThickness = 5;

    const bool isVertical;
    // Each drag step in pixels, positive to the right or downwards.
    std::function<void(double delta)> onDrag;

protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    double lastPosition_ = 0;  // of the pointer along the split, in the parent's coordinates
};

class SplitView : public Gtk::Widget {
public:
    // Takes `first` and `second` (managed widgets) as its children.
    SplitView(bool isVertical, Gtk::Widget& first, Gtk::Widget& second, double dividerPosition = 0.5);
    ~SplitView() override;

    static constexpr int kMinimumChild = 60;
    static constexpr double kMinimumRatio = 0.1;
    static constexpr double kMaximumRatio = 0.9;

    // The first child's share of the split's width (or height), within 0.1 and 0.9.
    double ratio() const { return ratio_; }
    // One drag step: the share moves by delta / the split's length.
    void applyDelta(double delta);

    SplitDividerView& divider() { return divider_; }
    Gtk::Widget& first() { return first_; }
    Gtk::Widget& second() { return second_; }

protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    Gtk::Widget& first_;
    SplitDividerView divider_;
    Gtk::Widget& second_;
    double ratio_;
};

// A pane: the tab bar along the top, the content below.
class PaneView : public Gtk::Widget {
public:
    PaneView(Gtk::Widget& tabBar, Gtk::Widget& content);
    ~PaneView() override;

    Gtk::Widget& tabBar() { return tabBar_; }
    Gtk::Widget& content() { return *content_; }
    // Puts `content` where the current content is, which leaves the pane; nothing else in the
    // window moves, so a page in a neighbouring pane keeps drawing.
    void setContent(Gtk::Widget& content);

protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    Gtk::Widget& tabBar_;
    Gtk::Widget* content_;
};

}  // namespace kessa::app::views
