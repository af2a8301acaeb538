#pragma once
// Fonts: the files that ship with the program, and the one rule by which every view picks its
// family: the family asked for, else "JetBrains Mono NL", else "JetBrains Mono", else the
// system's monospace font.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <pangomm/fontdescription.h>

namespace Gtk {
class Entry;
class Label;
class Widget;
}  // namespace Gtk

namespace kessa::app::views {

inline constexpr std::string_view kInterfaceFontFamily = "JetBrains Mono NL";

namespace KessaTheme {
// Registers, for this process only, the fonts in "../share/kessa/fonts" beside the program's
// folder. Call before the first widget is made: Pango reads the font list once.
void registerBundledFonts();
}  // namespace KessaTheme

// Registers every .ttf and .otf file (any case) under `folder`, sub-folders included and
// hidden entries skipped; a file that fails writes a log line and the walk goes on. Gives the
// files that registered.
std::vector<std::filesystem::path> registerFontFiles(const std::filesystem::path& folder);

// Whether fontconfig knows the family (case-insensitive), the process's own fonts included.
bool hasFontFamily(std::string_view family);
// The first family that exists of `family`, "JetBrains Mono NL", "JetBrains Mono", "monospace".
std::string fontFamily(std::string_view family = kInterfaceFontFamily);

// `points` become logical pixels, as everywhere in the interface.
Pango::FontDescription interfaceFont(double points, Pango::Weight weight = Pango::Weight::NORMAL,
                                     std::string_view family = kInterfaceFontFamily);
Pango::FontDescription systemFont(double points, Pango::Weight weight = Pango::Weight::NORMAL);

// Sets the label's (or entry's) font. One that ends up in "JetBrains Mono" has its ligatures switched
// off, which makes it look like the NL face it stands in for. A label under a text-scale root is
// shown at `font` times the root's factor (see setTextScale).
void setFont(Gtk::Label& label, const Pango::FontDescription& font);
void setFont(Gtk::Entry& entry, const Pango::FontDescription& font);

// The interface text size: every label and text field below `root` is shown at the font it was
// given times `factor`, so secondary texts keep their relation to the main ones. The factor stays
// on the root: labels given a font later (a row rebound) and labels that join the window later
// (rows a panel rebuilds on its own) take it up themselves, without another pass.
void setTextScale(Gtk::Widget& root, double factor);
// The factor of the nearest text-scale root above `widget` (itself included); 1 without one.
double textScale(const Gtk::Widget& widget);

}  // namespace kessa::app::views
