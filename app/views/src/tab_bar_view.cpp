#include "kessa/app/views/tab_bar_view.hpp"

#include <algorithm>
#include <string_view>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>

#include "kessa/app/views/key_table.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/theme.hpp"

namespace kessa::app::views {

namespace {

struct Action {
    std::string_view symbol;
    KeyCommand command;  // its tooltip names the command's key
    std::function<void()> TabBarView::*callback;
    bool right;  // the right-hand group
    bool red;    // tinted red in both appearances
    int rank;    // when room is short, lower ranks keep their place on the bar first
};

constexpr int kClose = 5;
const Action kActions[TabBarView::kButtonCount] = {
    {"camera", KeyCommand::screenshot, &TabBarView::onScreenshot, false, false, 5},
    {"arrow.triangle.branch", KeyCommand::showGitDiff, &TabBarView::onGitDiff, false, false, 4},
    {"magnifyingglass", KeyCommand::findInTerminal, &TabBarView::onFind, false, false, 3},
    {"rectangle.split.2x1", KeyCommand::splitRight, &TabBarView::onSplitRight, true, false, 1},
    {"rectangle.split.1x2", KeyCommand::splitDown, &TabBarView::onSplitDown, true, false, 2},
    {"xmark", KeyCommand::closePane, &TabBarView::onClosePane, true, true, 0},
};

constexpr int kIconPixels = 14;
constexpr int kMargin = 8;       // at either end of the bar
constexpr int kTightMargin = 2;  // when even the close button and the menu's are short of room
constexpr int kSpacing = 2;      // between the buttons of a group
constexpr int kGroupGap = 4;     // at least, between the two groups

int natural(const Gtk::Widget& widget, Gtk::Orientation orientation) {
    int minimum = 0, size = 0, minimumBaseline = -1, naturalBaseline = -1;
    widget.measure(orientation, -1, minimum, size, minimumBaseline, naturalBaseline);
    return size;
}

using Shown = std::array<bool, TabBarView::kButtonCount>;

// The width the shown buttons take, with the menu's button when `overflow` is set (in the right
// group), margins excluded.
int widthOf(const Shown& shown, const std::array<int, TabBarView::kButtonCount>& widths, int overflow) {
    int left = 0, right = overflow, leftCount = 0, rightCount = overflow > 0 ? 1 : 0;
    for (int i = 0; i < TabBarView::kButtonCount; ++i) {
        if (!shown[i]) continue;
        (kActions[i].right ? right : left) += widths[i];
        ++(kActions[i].right ? rightCount : leftCount);
    }
    const int spacing = kSpacing * (std::max(leftCount - 1, 0) + std::max(rightCount - 1, 0));
    return left + right + spacing + (leftCount > 0 && rightCount > 0 ? kGroupGap : 0);
}

}  // namespace

// A GType of its own: the size and layout functions are overridden on it.
TabBarView::TabBarView(std::function<void()> splitRight, std::function<void()> splitDown, std::function<void()> closePane,
                       std::function<void()> screenshot, std::function<void()> gitDiff, std::function<void()> find)
    : Glib::ObjectBase("KessaTabBarView"),
      onSplitRight(std::move(splitRight)),
      onSplitDown(std::move(splitDown)),
      onClosePane(std::move(closePane)),
      onScreenshot(std::move(screenshot)),
      onGitDiff(std::move(gitDiff)),
      onFind(std::move(find)) {
    add_css_class("kessa-tab-bar");
    set_size_request(-1, kHeight);
    set_vexpand(false);
    set_valign(Gtk::Align::START);
    // What is clipped when the pane is narrower than even the close button needs.
    set_overflow(Gtk::Overflow::HIDDEN);

    auto* items = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    auto* menu = Gtk::make_managed<Gtk::Popover>();
    menu->set_child(*items);
    menu->set_has_arrow(false);
    overflow_ = Gtk::make_managed<Gtk::MenuButton>();
    overflow_->set_has_frame(false);
    overflow_->set_child(*makeSymbolImage("ellipsis", kIconPixels, "More Actions"));
    overflow_->set_tooltip_text("More Actions");
    overflow_->add_css_class(std::string(KessaTheme::cssClass(KessaTheme::Role::secondaryText)));
    overflow_->set_popover(*menu);
    noKeyboardFocus(*overflow_);
    // The menu button's own button draws it and takes the clicks.
    if (Gtk::Widget* toggle = overflow_->get_first_child()) {
        toggle->add_css_class("kessa-tab-button");
        toggle->set_size_request(24, 24);
        noKeyboardFocus(*toggle);
    }
    // The menu holds what is off the bar as it is laid out when the menu opens.
    overflow_->set_create_popup_func([this] {
        for (int i = 0; i < kButtonCount; ++i) menuItems_[i]->set_visible(!onBar_[i]);
    });

    for (int i = 0; i < kButtonCount; ++i) {
        const Action& action = kActions[i];
        auto* button = makeSymbolButton(action.symbol, keyTooltip(action.command), kIconPixels);
        button->add_css_class("kessa-tab-button");
        noKeyboardFocus(*button);
        button->set_size_request(24, 24);
        button->add_css_class(std::string(KessaTheme::cssClass(action.red ? KessaTheme::Role::red
                                                                          : KessaTheme::Role::secondaryText)));
        // The button lives inside the bar, so the bar exists when it is clicked; but the action
        // may rebuild the panes and drop this bar: it runs from a copy.
        button->signal_clicked().connect([this, callback = action.callback] {
            if (auto current = this->*callback) current();
        });
        button->set_parent(*this);
        buttons_[i] = button;
        onBar_[i] = true;

        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        row->append(*makeSymbolImage(action.symbol, kIconPixels));
        row->append(*Gtk::make_managed<Gtk::Label>(keyTooltip(action.command)));
        auto* item = Gtk::make_managed<Gtk::Button>();
        item->set_has_frame(false);
        item->set_child(*row);
        noKeyboardFocus(*item);
        item->signal_clicked().connect([this, callback = action.callback] {
            auto current = this->*callback;
            overflow_->popdown();
            if (current) current();
        });
        items->append(*item);
        menuItems_[i] = item;
    }
    overflow_->set_parent(*this);
    overflow_->set_child_visible(false);
    // A bar the pane lets go of is finalized before this object is deleted: its children leave
    // while it is disposed, as a container's must.
    signal_destroy().connect([this] { unparentChildren(); });
}

TabBarView::~TabBarView() {
    if (gobj()) unparentChildren();
}

void TabBarView::unparentChildren() {
    while (Gtk::Widget* child = get_first_child()) child->unparent();
}

void TabBarView::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& naturalSize, int& minimumBaseline,
                               int& naturalBaseline) const {
    minimumBaseline = naturalBaseline = -1;
    if (orientation == Gtk::Orientation::VERTICAL) {
        minimum = natural(*overflow_, orientation);
        for (const Gtk::Button* button : buttons_) minimum = std::max(minimum, natural(*button, orientation));
        naturalSize = minimum;
        return;
    }
    std::array<int, kButtonCount> widths{};
    for (int i = 0; i < kButtonCount; ++i) widths[i] = natural(*buttons_[i], orientation);
    Shown all;
    all.fill(true);
    Shown closeOnly{};
    closeOnly[kClose] = true;
    naturalSize = widthOf(all, widths, 0) + 2 * kMargin;
    minimum = widthOf(closeOnly, widths, natural(*overflow_, orientation)) + 2 * kTightMargin;
}

void TabBarView::size_allocate_vfunc(int width, int height, int) {
    std::array<int, kButtonCount> widths{};
    for (int i = 0; i < kButtonCount; ++i) widths[i] = natural(*buttons_[i], Gtk::Orientation::HORIZONTAL);
    const int overflowWidth = natural(*overflow_, Gtk::Orientation::HORIZONTAL);

    Shown shown;
    shown.fill(true);
    const bool overflowing = widthOf(shown, widths, 0) > width - 2 * kMargin;
    if (overflowing) {
        // The close button always, then the others by rank while they fit beside the menu's.
        shown.fill(false);
        shown[kClose] = true;
        for (int rank = 1; rank < kButtonCount; ++rank)
            for (int i = 0; i < kButtonCount; ++i) {
                if (kActions[i].rank != rank) continue;
                Shown more = shown;
                more[i] = true;
                if (widthOf(more, widths, overflowWidth) <= width - 2 * kMargin) shown = more;
            }
    }
    const int needed = widthOf(shown, widths, overflowing ? overflowWidth : 0);
    const int margin = std::clamp((width - needed) / 2, kTightMargin, kMargin);

    auto place = [&](Gtk::Widget& child, int x, int childWidth) {
        const int childHeight = std::min(natural(child, Gtk::Orientation::VERTICAL), height);
        child.size_allocate(Gdk::Rectangle(x, (height - childHeight) / 2, childWidth, childHeight), -1);
    };
    int x = margin;
    for (int i = 0; i < kButtonCount; ++i) {
        buttons_[i]->set_child_visible(shown[i]);
        onBar_[i] = shown[i];
        if (!shown[i] || kActions[i].right) continue;
        place(*buttons_[i], x, widths[i]);
        x += widths[i] + kSpacing;
    }
    // The right group from the right edge: close, the menu's button, then split down and right.
    x = width - margin;
    auto placeFromRight = [&](Gtk::Widget& child, int childWidth) {
        x -= childWidth;
        place(child, x, childWidth);
        x -= kSpacing;
    };
    placeFromRight(*buttons_[kClose], widths[kClose]);
    overflow_->set_child_visible(overflowing);
    if (overflowing) placeFromRight(*overflow_, overflowWidth);
    for (int i = kButtonCount - 1; i >= 0; --i)
        if (shown[i] && kActions[i].right && i != kClose) placeFromRight(*buttons_[i], widths[i]);
}

}  // namespace kessa::app::views
