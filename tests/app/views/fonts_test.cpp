// Interface labels in JetBrains Mono, shown in a window: the face's ligatures stay off.
#include <vector>

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <pango/pango.h>

#include "kessa/app/views/fonts.hpp"
#include "views_test.hpp"

namespace {

using namespace kessa::app::views;

class FontLabelTest : public ViewsTest {};

// The glyphs Pango shaped for the label's text.
std::vector<PangoGlyph> glyphsOf(Gtk::Label& label) {
    std::vector<PangoGlyph> glyphs;
    PangoLayoutLine* line = pango_layout_get_line_readonly(label.get_layout()->gobj(), 0);
    for (GSList* run = line ? line->runs : nullptr; run; run = run->next) {
        auto* item = static_cast<PangoGlyphItem*>(run->data);
        for (int i = 0; i < item->glyphs->num_glyphs; ++i) glyphs.push_back(item->glyphs->glyphs[i].glyph);
    }
    return glyphs;
}

TEST_F(FontLabelTest, JetBrainsMonoLabelsLoseTheirLigatures) {
    Gtk::Window window;
    Gtk::Box box(Gtk::Orientation::VERTICAL);
    Gtk::Label arrow("->"), ligature("->"), minus("-"), greater(">"), bold("->");
    for (Gtk::Label* label : {&arrow, &ligature, &minus, &greater}) {
        setFont(*label, interfaceFont(20));
        box.append(*label);
    }
    // The same face with its ligatures left on, to show that it has one for "->".
    ligature.remove_css_class("kessa-no-ligatures");
    setFont(bold, systemFont(12, Pango::Weight::BOLD));
    box.append(bold);
    window.set_child(box);
    ASSERT_TRUE(testing_support::ui::show(window));

    EXPECT_TRUE(arrow.has_css_class("kessa-no-ligatures"));
    EXPECT_FALSE(bold.has_css_class("kessa-no-ligatures"));
    const auto plain = glyphsOf(arrow);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[0], glyphsOf(minus).at(0));
    EXPECT_EQ(plain[1], glyphsOf(greater).at(0));
    EXPECT_NE(glyphsOf(ligature), plain);
}

}  // namespace
