/*
 * Puts the widgets made by ViewFactories into real windows and checks them twice, first by their
 * allocated sizes and text layouts, then by the pixels of a screenshot. The window has to be shown
 * before anything is measured, since positions and line counts come from the finished layout. Both
 * tests use fixed window sizes, from which the expected coordinates follow.
 */
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include "kessa/app/views/view_factories.hpp"
#include "ui/screenshot.hpp"
#include "ui/widget_texts.hpp"
#include "views_test.hpp"

namespace {

using namespace testing_support::ui;
using namespace kessa::app::views;
using KessaTheme::Role;

class ViewFactoriesTest : public ViewsTest {};

// Looks at direct children only and keeps their sibling order, which lets the caller tell labels
// apart by index. The pointers stay owned by the widget tree.
template <typename T>
std::vector<T*> childrenOf(Gtk::Widget& parent) {
    std::vector<T*> found;
    for (Gtk::Widget* child = parent.get_first_child(); child; child = child->get_next_sibling())
        if (auto* typed = dynamic_cast<T*>(child)) found.push_back(typed);
    return found;
}

// Maps the widget's own origin into window coordinates, the same ones the screenshot is read with;
// fractions are cut off.
Gdk::Rectangle boxIn(Gtk::Widget& widget, Gtk::Widget& window) {
    double x = 0, y = 0;
    widget.translate_coordinates(window, 0, 0, x, y);
    return {static_cast<int>(x), static_cast<int>(y), widget.get_width(), widget.get_height()};
}

TEST_F(ViewFactoriesTest, AnEmptyStateShowsAtMostThreeLinesOfHint) {
    Gtk::Window window;
    window.add_css_class(std::string(KessaTheme::cssClass(Role::sidebarBackground)));
    window.set_default_size(300, 260);
    Gtk::Box column(Gtk::Orientation::VERTICAL);
    // Five lines of hint at this width.
    const std::string hint = "First alpha bravo charlie. Second delta echo foxtrot. Third golf hotel india. "
                             "Fourth juliet kilo lima. Fifth mike november oscar papa quebec romeo sierra.";
    Gtk::Widget* empty = ViewFactories::makeEmptyState("bell.slash", "No notifications", hint, 200);
    column.append(*empty);
    window.set_child(column);
    ASSERT_TRUE(show(window));

    auto images = childrenOf<Gtk::Image>(*empty);
    auto labels = childrenOf<Gtk::Label>(*empty);
    ASSERT_EQ(images.size(), 1u);
    ASSERT_EQ(labels.size(), 2u);
    Gtk::Label& title = *labels[0];
    Gtk::Label& hintLabel = *labels[1];
    EXPECT_EQ(empty->get_height(), 200);
    EXPECT_EQ(hintLabel.get_layout()->get_line_count(), 3);
    // Without the limit the same text at the same width takes five lines.
    auto unlimited = hintLabel.get_layout()->copy();
    // Pango heeds a layout's height only while it ellipsizes, so switching that off lets the text
    // wrap freely. The copy leaves the label's own layout as shown.
    unlimited->set_height(-1);
    unlimited->set_ellipsize(Pango::EllipsizeMode::NONE);
    EXPECT_EQ(unlimited->get_line_count(), 5);

    const auto icon = boxIn(*images[0], window), titleBox = boxIn(title, window), hintBox = boxIn(hintLabel, window);
    // The icon spans 30 to 62, so the title starts at 70. The title's height depends on the font,
    // which is why the hint is placed relative to it.
    EXPECT_EQ(icon.get_y(), 30);
    EXPECT_EQ(icon.get_height(), 32);
    EXPECT_EQ(titleBox.get_y(), icon.get_y() + icon.get_height() + 8);
    EXPECT_EQ(hintBox.get_y(), titleBox.get_y() + titleBox.get_height() + 4);
    EXPECT_GE(hintBox.get_x(), 20);
    EXPECT_GE(300 - (hintBox.get_x() + hintBox.get_width()), 20);
    // Half of the 300 pixel window is 150; the tolerance of 1 allows for odd widths and rounding.
    EXPECT_NEAR(icon.get_x() + icon.get_width() / 2.0, 150, 1);
    EXPECT_NEAR(titleBox.get_x() + titleBox.get_width() / 2.0, 150, 1);

    const auto shot = Screenshot::capture(window, artifacts() / "empty-state.png");
    ASSERT_TRUE(shot);
    const Rgb background = rgb255(0.95, 0.95, 0.96);
    // The faint icon is drawn, and nothing lies below the hint's three lines.
    EXPECT_GT(shot->countOther({icon.get_x(), icon.get_y(), icon.get_width(), icon.get_height()}, background, 4), 20);
    const int hintBottom = hintBox.get_y() + hintBox.get_height();
    // Text running past the third line would leave pixels here, between the hint's lower edge and
    // the window's at 260.
    EXPECT_EQ(shot->countOther({0, hintBottom, 300, 260 - hintBottom}, background, 2), 0);
    // The whole hint is expected although only part is visible: ellipsizing changes what is drawn,
    // not the label's text.
    EXPECT_EQ(shownTexts(*empty), (std::vector<std::string>{"No notifications", hint}));
    // Where the hint is cut is judged by eye: read back from the pixels.
    const std::string text = shot->ocr({0, hintBox.get_y() - 2, 300, hintBox.get_height() + 4});
    EXPECT_NE(text.find("First"), std::string::npos) << text;
    EXPECT_NE(text.find("Fourth"), std::string::npos) << text;
    EXPECT_EQ(text.find("november"), std::string::npos) << text;
}

TEST_F(ViewFactoriesTest, ADividerIsOnePixelOfTheDividerColour) {
    for (bool dark : {true, false}) {
        Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = dark;
        Gtk::Window window;
        window.add_css_class(std::string(KessaTheme::cssClass(Role::sidebarBackground)));
        // The height is the sum of the parts, 20 + 1 + 20, so no spare space can stretch the
        // divider.
        window.set_default_size(200, 41);
        Gtk::Box column(Gtk::Orientation::VERTICAL);
        Gtk::Box above, below;
        above.set_size_request(-1, 20);
        below.set_size_request(-1, 20);
        column.append(above);
        column.append(*ViewFactories::makeDivider());
        column.append(below);
        window.set_child(column);
        ASSERT_TRUE(show(window));

        // The pointer from makeDivider() was not kept, so the divider is found as the sibling
        // after `above`.
        Gtk::Widget* divider = above.get_next_sibling();
        EXPECT_EQ(divider->get_height(), 1);
        EXPECT_EQ(divider->get_width(), 200);
        const auto shot = Screenshot::capture(window, artifacts() / (dark ? "divider-dark.png" : "divider-light.png"));
        ASSERT_TRUE(shot);
        const Rgb line = dark ? rgb255(0.137, 0.137, 0.165) : Rgb{0xcd, 0xc7, 0xc2};
        const Rgb background = dark ? rgb255(0.078, 0.078, 0.086) : rgb255(0.95, 0.95, 0.96);
        // Row 20 is the divider; rows 0 to 19 and 21 to 40 must be pure background, which rules
        // out a blurred or shifted line.
        EXPECT_TRUE(shot->all({0, 20, 200, 1}, line, 1)) << shot->at(100, 20);
        EXPECT_TRUE(shot->all({0, 0, 200, 20}, background, 1)) << shot->at(100, 19);
        EXPECT_TRUE(shot->all({0, 21, 200, 20}, background, 1)) << shot->at(100, 21);
    }
    // The fixture has no TearDown() of its own to do this, and the preference is shared with later
    // tests.
    Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = false;
}

}  // namespace
