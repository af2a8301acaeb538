#pragma once
// TabBarView: the 32 px strip over every pane with its six actions: screenshot, git changes and
// find on the left; split right, split down and close pane on the right. It knows nothing of the
// controller: each button calls the bar's callback of that name as it is at click time.
#include <functional>

#include <gtkmm/box.h>

namespace Gtk {
class Button;
}

namespace kessa::app::views {

class TabBarView : public Gtk::Box {
public:
    TabBarView(std::function<void()> onSplitRight, std::function<void()> onSplitDown, std::function<void()> onClosePane,
               std::function<void()> onScreenshot, std::function<void()> onGitDiff, std::function<void()> onFind);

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

private:
    Gtk::Button* buttons_[kButtonCount] = {};
};

}  // namespace kessa::app::views
