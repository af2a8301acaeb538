#include "kessa/app/views/tab_bar_view.hpp"

#include <string_view>

#include <gtkmm/button.h>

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
};

const Action kActions[TabBarView::kButtonCount] = {
    {"camera", KeyCommand::screenshot, &TabBarView::onScreenshot, false, false},
    {"arrow.triangle.branch", KeyCommand::showGitDiff, &TabBarView::onGitDiff, false, false},
    {"magnifyingglass", KeyCommand::findInTerminal, &TabBarView::onFind, false, false},
    {"rectangle.split.2x1", KeyCommand::splitRight, &TabBarView::onSplitRight, true, false},
    {"rectangle.split.1x2", KeyCommand::splitDown, &TabBarView::onSplitDown, true, false},
    {"xmark", KeyCommand::closePane, &TabBarView::onClosePane, true, true},
};

constexpr int kIconPixels = 14;

}  // namespace

TabBarView::TabBarView(std::function<void()> splitRight, std::function<void()> splitDown, std::function<void()> closePane,
                       std::function<void()> screenshot, std::function<void()> gitDiff, std::function<void()> find)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 4),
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
    set_margin_start(0);
    auto* left = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 2);
    auto* right = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 2);
    left->set_margin_start(8);
    right->set_margin_end(8);
    right->set_hexpand(true);
    right->set_halign(Gtk::Align::END);
    for (int i = 0; i < kButtonCount; ++i) {
        const Action& action = kActions[i];
        auto* button = makeSymbolButton(action.symbol, keyTooltip(action.command), kIconPixels);
        button->add_css_class("kessa-tab-button");
        noKeyboardFocus(*button);
        button->set_size_request(24, 24);
        button->set_valign(Gtk::Align::CENTER);
        button->add_css_class(std::string(KessaTheme::cssClass(action.red ? KessaTheme::Role::red
                                                                          : KessaTheme::Role::secondaryText)));
        // The button lives inside the bar, so the bar exists when it is clicked; but the action
        // may rebuild the panes and drop this bar: it runs from a copy.
        button->signal_clicked().connect([this, callback = action.callback] {
            if (auto current = this->*callback) current();
        });
        (action.right ? right : left)->append(*button);
        buttons_[i] = button;
    }
    append(*left);
    append(*right);
}

}  // namespace kessa::app::views
