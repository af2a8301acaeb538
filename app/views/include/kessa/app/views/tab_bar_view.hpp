#pragma once
// TabBarView: the 32 px strip over every pane with its six actions: screenshot, git changes and
// find on the left; split right, split down and close pane on the right. It knows nothing of the
// controller: each button calls the bar's callback of that name as it is at click time. A pane
// too narrow for all six keeps the close button and puts the others that do not fit into a menu.
#include <array>
#include <functional>

#include <gtkmm/widget.h>

namespace Gtk {
class Button;
class MenuButton;
}  // namespace Gtk

namespace kessa::app::views {

class TabBarView : public Gtk::Widget {
public:
    TabBarView(std::function<void()> onSplitRight, std::function<void()> onSplitDown, std::function<void()> onClosePane,
               std::function<void()> onScreenshot, std::function<void()> onGitDiff, std::function<void()> onFind);
    ~TabBarView() override;

    // Height of the bar, its bottom line included.
    static constexpr int kHeight = 32;

    std::function<void()> onSplitRight;
    std::function<void()> onSplitDown;
    std::function<void()> onClosePane;
    std::function<void()> onScreenshot;
    std::function<void()> onGitDiff;
    std::function<void()> onFind;

    // The buttons in their order on the bar, left group first.
    Gtk::Button* button(int index) const { return buttons_[index]; }
    static constexpr int kButtonCount = 6;
    // Whether the action's button has room on the bar at its last layout; the others are in the
    // overflow menu, whose button shows only then.
    bool onBar(int index) const { return onBar_[index]; }
    Gtk::MenuButton& overflowButton() const { return *overflow_; }

protected:
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

private:
    void unparentChildren();

    std::array<Gtk::Button*, kButtonCount> buttons_{};
    std::array<Gtk::Button*, kButtonCount> menuItems_{};
    std::array<bool, kButtonCount> onBar_{};
    Gtk::MenuButton* overflow_ = nullptr;
};

}  // namespace kessa::app::views
