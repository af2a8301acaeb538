/*
 * Checks KessaTheme from its dark or light decision through the style sheet to the pixels of a
 * shown window. The tests steer it through the shared Gtk::Settings, which the fixture puts back
 * afterwards. In the pixel test each row of kExpected becomes one label, whose index leads back to
 * its row when the screenshots are compared. One window serves both schemes, so changing the
 * setting must restyle widgets already on screen.
 */
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/label.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include "kessa/app/views/fonts.hpp"
#include "ui/screenshot.hpp"
#include "views_test.hpp"

namespace {

using namespace testing_support::ui;
using namespace kessa::app::views;
using KessaTheme::Role;

class ThemeTest : public ViewsTest {
protected:
    // The settings object belongs to the display and outlives the test, so values left behind
    // would carry over into the next one. Resetting the theme name lets it follow the session's
    // value again.
    void TearDown() override {
        settings()->property_gtk_application_prefer_dark_theme() = false;
        settings()->reset_property("gtk-theme-name");
        ViewsTest::TearDown();
    }
    static Glib::RefPtr<Gtk::Settings> settings() { return Gtk::Settings::get_default(); }
};

TEST_F(ThemeTest, IsDarkFollowsTheSettings) {
    settings()->property_gtk_application_prefer_dark_theme() = false;
    settings()->property_gtk_theme_name() = "Adwaita";
    EXPECT_FALSE(KessaTheme::isDark());
    settings()->property_gtk_application_prefer_dark_theme() = true;
    EXPECT_TRUE(KessaTheme::isDark());
    settings()->property_gtk_application_prefer_dark_theme() = false;
    EXPECT_FALSE(KessaTheme::isDark());
    // The preference is still false here, so the name alone has to make the theme dark.
    settings()->property_gtk_theme_name() = "Adwaita-dark";
    EXPECT_TRUE(KessaTheme::isDark());
    settings()->property_gtk_theme_name() = "Darkness";  // "dark" alone is no dark variant
    EXPECT_FALSE(KessaTheme::isDark());
}

TEST_F(ThemeTest, TheStyleSheetParsesAndNamesEveryRole) {
    for (bool dark : {false, true}) {
        settings()->property_gtk_application_prefer_dark_theme() = dark;
        auto provider = Gtk::CssProvider::create();
        int errors = 0;
        // Parsing errors are signalled while load_from_data() runs, so the handler has to be
        // connected before it. ADD_FAILURE() records each message without ending the test.
        provider->signal_parsing_error().connect([&](const auto&, const Glib::Error& e) {
            ADD_FAILURE() << e.what();
            ++errors;
        });
        const std::string css = KessaTheme::styleSheet();
        provider->load_from_data(css);
        EXPECT_EQ(errors, 0);
        // The cast needs role values that run from 0 without gaps. Searching for the dot and the "
        // {" as well keeps a class from being found inside a longer name, and ties the sheet to
        // exactly this spacing.
        for (int i = 0; i < KessaTheme::kRoleCount; ++i)
            EXPECT_NE(css.find("." + std::string(KessaTheme::cssClass(static_cast<Role>(i))) + " {"), std::string::npos);
    }
}

struct Expected {
    Role role;
    bool text;          // drawn as text (solid blocks) over the window background, not as a background
    Rgb dark, light;    // light text colours are already blended over the light window background
};

// The light system colours are those of GTK's default theme: window background #f6f5f4, text
// #2e3436 (secondary at 0.55, tertiary at 0.35 opacity), separators #cdc7c2.
const Rgb kLightWindow{246, 245, 244};
// Blends each channel and rounds to the nearest integer by adding 0.5 before the cast. For kLabel
// at 0.55 over kLightWindow, green is 52 * 0.55 + 245 * 0.45 = 138.85, which becomes 139.
Rgb over(Rgb fg, double alpha, Rgb bg) {
    auto mix = [&](int f, int b) { return static_cast<int>(f * alpha + b * (1 - alpha) + 0.5); };
    return {mix(fg.r, bg.r), mix(fg.g, bg.g), mix(fg.b, bg.b)};
}
const Rgb kLabel{0x2e, 0x34, 0x36};

// Rows are computed from kLabel and kLightWindow, so both have to be defined above this table.
const Expected kExpected[] = {
    {Role::backgroundColor, false, rgb255(0.047, 0.047, 0.055), kLightWindow},
    {Role::sidebarBackground, false, {20, 20, 22}, rgb255(0.95, 0.95, 0.96)},
    {Role::tabBarBackground, false, rgb255(0.078, 0.078, 0.086), rgb255(0.93, 0.93, 0.94)},
    {Role::tabSelectedBackground, false, rgb255(0.047, 0.047, 0.055), {255, 255, 255}},
    {Role::statusBarBackground, false, rgb255(0.078, 0.078, 0.086), rgb255(0.92, 0.92, 0.93)},
    {Role::raisedBackground, false, rgb255(0.102, 0.102, 0.114), rgb255(0.96, 0.96, 0.97)},
    {Role::primaryText, true, rgb255(0.894, 0.894, 0.906), kLabel},
    {Role::secondaryText, true, rgb255(0.631, 0.631, 0.667), over(kLabel, 0.55, kLightWindow)},
    {Role::tertiaryText, true, rgb255(0.443, 0.443, 0.478), over(kLabel, 0.35, kLightWindow)},
    {Role::dividerColor, false, rgb255(0.137, 0.137, 0.165), {0xcd, 0xc7, 0xc2}},
    {Role::agentInactiveColor, true, rgb255(0.443, 0.443, 0.478), over(kLabel, 0.55, kLightWindow)},
    {Role::costColor, true, rgb255(0.631, 0.631, 0.667), over(kLabel, 0.55, kLightWindow)},
    {Role::accentBlue, true, rgb255(0.506, 0.549, 0.973), rgb255(0.506, 0.549, 0.973)},
    {Role::green, true, rgb255(0.29, 0.871, 0.502), rgb255(0.29, 0.871, 0.502)},
    {Role::amber, true, rgb255(0.984, 0.749, 0.141), rgb255(0.984, 0.749, 0.141)},
    {Role::red, true, rgb255(0.973, 0.443, 0.443), rgb255(0.973, 0.443, 0.443)},
};
static_assert(std::size(kExpected) == KessaTheme::kRoleCount);

TEST_F(ThemeTest, AWindowOfEveryRoleShowsTheDarkThenTheLightValues) {
    settings()->property_gtk_application_prefer_dark_theme() = true;
    Gtk::Window window;
    window.add_css_class(std::string(KessaTheme::cssClass(Role::backgroundColor)));
    Gtk::Box column(Gtk::Orientation::VERTICAL, 4);
    column.set_margin(8);
    std::vector<std::unique_ptr<Gtk::Label>> labels;
    for (const Expected& e : kExpected) {
        // Text roles draw full blocks, whose inside is the text colour itself. An odd number of
        // them puts the middle of the label inside one block, away from where two overlap.
        auto label = std::make_unique<Gtk::Label>(e.text ? "\u2588\u2588\u2588\u2588\u2588" : "");
        setFont(*label, interfaceFont(24));
        label->add_css_class(std::string(KessaTheme::cssClass(e.role)));
        // Labels without text need this size to have a background to sample. Text is centred in a
        // label by default, so the label's middle is also the middle of the third block.
        label->set_size_request(160, 32);
        label->set_halign(Gtk::Align::START);
        column.append(*label);
        labels.push_back(std::move(label));
    }
    window.set_child(column);
    ASSERT_TRUE(show(window));

    // A failed ASSERT_ leaves only this lambda, so the light check still runs when the dark
    // capture fails.
    auto check = [&](bool dark, const char* file) {
        EXPECT_EQ(KessaTheme::isDark(), dark);
        const auto shot = Screenshot::capture(window, artifacts() / file);
        ASSERT_TRUE(shot);
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const Expected& e = kExpected[i];
            SCOPED_TRACE(std::string(KessaTheme::memberName(e.role)) + (dark ? " dark" : " light"));
            double x = 0, y = 0;
            // The middle of the label: inside the blocks, or of its background.
            ASSERT_TRUE(labels[i]->translate_coordinates(window, labels[i]->get_width() / 2.0,
                                                         labels[i]->get_height() / 2.0, x, y));
            const Rgb want = dark ? e.dark : e.light;
            const Rgb got = shot->at(static_cast<int>(x), static_cast<int>(y));
            EXPECT_TRUE(got.near(want, 1)) << "want " << want << ", got " << got;
            // And the resolved colour agrees with what is drawn for the opaque ones.
            const Gdk::RGBA c = KessaTheme::color(e.role);
            // Translucent colours are left out because `want` is already blended with the window
            // background, while color() keeps its alpha apart. Light secondaryText at 0.55 opacity
            // would be such a case.
            if (c.get_alpha() == 1.0f) {
                EXPECT_TRUE(rgb255(c.get_red(), c.get_green(), c.get_blue()).near(want, 1));
            }
        }
    };
    check(true, "dark.png");
    // The window stays open and its labels are not rebuilt: the second capture shows the same
    // widgets restyled.
    settings()->property_gtk_application_prefer_dark_theme() = false;
    check(false, "light.png");
}

}  // namespace
