/*
 * Checks the symbol-to-icon table from two sides. The first test compares it with a hand-kept list
 * of names, asking the display's icon theme for each icon, so a gap on either side fails. The
 * second builds a row of symbol buttons, captures the window once it is shown, and then inspects
 * each button's accessible description and the pixels where its image lies.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>
#include <gtkmm/window.h>

#include "ui/screenshot.hpp"
#include "views_test.hpp"

namespace {

using namespace testing_support::ui;
using namespace kessa::app::views;

class SymbolsTest : public ViewsTest {};

// Every symbol the interface names, wherever it shows one.
const char* const kInterfaceSymbols[] = {
    "camera", "arrow.triangle.branch", "magnifyingglass", "rectangle.split.2x1", "rectangle.split.1x2",
    "xmark", "arrow.down", "chevron.left", "chevron.right", "arrow.clockwise", "sidebar.left",
    "folder", "plus", "gearshape", "envelope", "questionmark.circle", "list.bullet",
    "exclamationmark.triangle.fill", "exclamationmark.triangle", "clock.arrow.circlepath", "shield",
    "bell.slash", "tray.and.arrow.down", "cpu", "doc", "terminal", "network", "lock.shield",
    "key.fill", "chart.bar", "gauge.with.dots.needle.33percent", "exclamationmark.arrow.circlepath",
    "person.badge.key", "arrow.triangle.2.circlepath", "lock.rotation", "ellipsis",
};

TEST_F(SymbolsTest, EverySymbolOfTheInterfaceHasAnIcon) {
    auto theme = Gtk::IconTheme::get_for_display(Gdk::Display::get_default());
    for (const char* symbol : kInterfaceSymbols) {
        SCOPED_TRACE(symbol);
        const auto icon = iconForSymbol(symbol);
        // Ends the test at the first name without an icon, since the next line dereferences the
        // optional.
        ASSERT_TRUE(icon.has_value());
        EXPECT_TRUE(theme->has_icon(std::string(*icon))) << *icon;
    }
    // The loop finds listed names the table lacks; equal sizes catch a table entry missing from
    // the list. This needs the list free of duplicates.
    EXPECT_EQ(symbolIcons().size(), std::size(kInterfaceSymbols));
    EXPECT_FALSE(iconForSymbol("no.such.symbol"));
}

TEST_F(SymbolsTest, ImagesShowTheirSymbolAndCarryTheTooltipAsDescription) {
    Gtk::Window window;
    window.add_css_class(std::string(KessaTheme::cssClass(KessaTheme::Role::sidebarBackground)));
    Gtk::Box row(Gtk::Orientation::HORIZONTAL, 8);
    row.set_margin(8);
    // Our own four icons, one from the icon theme, and a name that has none.
    std::vector<Gtk::Button*> buttons;
    // The name without an icon must stay last: the pixel check below picks it out by position,
    // index 5 of 6.
    for (const char* symbol : {"arrow.triangle.branch", "questionmark.circle", "rectangle.split.2x1", "rectangle.split.1x2",
                               "xmark", "no.such"}) {
        buttons.push_back(makeSymbolButton(symbol, std::string("Tip ") + symbol, 24));
        row.append(*buttons.back());
    }
    window.set_child(row);
    ASSERT_TRUE(show(window));

    const auto shot = Screenshot::capture(window, artifacts() / "symbols.png");
    ASSERT_TRUE(shot);
    // Must match the colour the sidebar class paints, about 242, 242, 245, or bare background
    // would count as drawn.
    const Rgb background = rgb255(0.95, 0.95, 0.96);
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        auto* image = dynamic_cast<Gtk::Image*>(buttons[i]->get_child());
        ASSERT_NE(image, nullptr);
        const std::string tip = buttons[i]->get_tooltip_text();
        SCOPED_TRACE(tip);
        // Returns null on a match, otherwise an allocated string with the actual value, which the
        // caller frees. The message below is streamed only on failure, so never with null, and
        // g_free accepts null.
        char* mismatch = gtk_test_accessible_check_property(GTK_ACCESSIBLE(image->gobj()),
                                                            GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, tip.c_str());
        EXPECT_EQ(mismatch, nullptr) << mismatch;
        g_free(mismatch);
        double x = 0, y = 0;
        // The capture is of the window, so the image's corner is needed in window coordinates.
        ASSERT_TRUE(image->translate_coordinates(window, 0, 0, x, y));
        const int drawn = shot->countOther({static_cast<int>(x), static_cast<int>(y), 24, 24}, background, 24);
        if (i + 1 < buttons.size())
            EXPECT_GT(drawn, 20);
        else
            EXPECT_EQ(drawn, 0) << "a symbol without an icon shows no picture";
    }
}

}  // namespace
