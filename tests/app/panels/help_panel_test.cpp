// The help panel's text area follows the appearance like the other panels: drawn over the
// panel's own background, its text colours those of the look in force, also after a switch.
#include <gtkmm/settings.h>
#include <gtkmm/textbuffer.h>
#include <gtkmm/texttagtable.h>

#include "kessa/app/panels/help_panel.hpp"
#include "panels_test.hpp"

namespace {

using kessa::app::panels::HelpPanel;
namespace KessaTheme = kessa::app::views::KessaTheme;

class HelpPanelTest : public PanelsTest {
protected:
    void TearDown() override {
        settings()->property_gtk_application_prefer_dark_theme() = false;
        PanelsTest::TearDown();
    }
    static Glib::RefPtr<Gtk::Settings> settings() { return Gtk::Settings::get_default(); }
    static testing_support::ui::Rgb rgb(const Gdk::RGBA& c) {
        return testing_support::ui::rgb255(c.get_red(), c.get_green(), c.get_blue());
    }
};

TEST_F(HelpPanelTest, TheTextAreaFollowsTheAppearance) {
    settings()->property_gtk_application_prefer_dark_theme() = true;
    window->set_child(*Gtk::make_managed<HelpPanel>());
    auto& help = *dynamic_cast<HelpPanel*>(window->get_child());
    ASSERT_TRUE(testing_support::ui::show(*window));
    for (bool dark : {true, false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        settings()->property_gtk_application_prefer_dark_theme() = dark;
        ASSERT_TRUE(testing_support::ui::redraw(*window));
        auto shot = screenshot(dark ? "dark" : "light");
        ASSERT_TRUE(shot);
        // The text view's left margin, half-way down: the panel's background, not white.
        const auto margin = shot->at(4, window->get_height() / 2);
        EXPECT_TRUE(margin.near(rgb(KessaTheme::sidebarBackground()), 3)) << margin;
        auto tags = help.textView.get_buffer()->get_tag_table();
        EXPECT_EQ(tags->lookup("title")->property_foreground_rgba().get_value(), KessaTheme::primaryText());
        EXPECT_EQ(tags->lookup("description")->property_foreground_rgba().get_value(), KessaTheme::secondaryText());
        EXPECT_EQ(tags->lookup("key")->property_foreground_rgba().get_value(), KessaTheme::accentBlue());
    }
}

}  // namespace
