/*
 * Registers font files with fontconfig, picks an installed family for a requested one, and shows
 * label and entry texts at a factor set on a widget above them. Family lookups share one cached
 * set for the whole process, which a successful registration drops so that the next lookup asks
 * fontconfig again. The scaling state lives on the GTK widgets as object data: a root carries its
 * factor, a text carries its base font and the factor it was last shown at. A changed label font
 * and a changed root factor both end in scaleText, which computes from the base font, so repeated
 * scaling does not add up.
 */
#include "kessa/app/views/fonts.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <system_error>

#include <fontconfig/fontconfig.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <pangomm/attrlist.h>

#include "kessa/app/controller/log_line.hpp"

namespace kessa::app::views {
namespace {

constexpr std::string_view kNoLigatureFamily = "JetBrains Mono";
constexpr const char* kNoLigatureClass = "kessa-no-ligatures";

// Shifts only A to Z; the bytes of multi-byte UTF-8 characters pass through unchanged, so an
// accented capital keeps its case and must match as written.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

// The families fontconfig knows, lower-cased; read once and again after each registration.
std::optional<std::set<std::string>>& familyCache() {
    static std::optional<std::set<std::string>> cache;
    return cache;
}

// Fills the cache on the first call. The returned reference points into it, so it must not be kept
// across registerFontFiles, which may drop the set.
const std::set<std::string>& families() {
    auto& cache = familyCache();
    if (cache) return *cache;
    // The empty set is put in place before the query, so a query that returns no list still counts
    // as an answer and is not repeated on each lookup.
    cache.emplace();
    FcPattern* pattern = FcPatternCreate();
    // An empty pattern matches every font, and asking for the family alone keeps the rest of each
    // font's data out of the result.
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    if (FcFontSet* set = FcFontList(nullptr, pattern, objects)) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* name = nullptr;
            // A face may carry its family under several names (one per language).
            for (int n = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, n, &name) == FcResultMatch; ++n)
                cache->insert(lowerAscii(reinterpret_cast<const char*>(name)));
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return *cache;
}

// The case of the extension does not matter: "Mono.TTF" passes, "mono.ttc" and "mono.woff2" do
// not.
bool isFontFile(const std::filesystem::path& path) {
    const std::string extension = lowerAscii(path.extension().string());
    return extension == ".ttf" || extension == ".otf";
}

bool isHidden(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name.front() == '.';
}

}  // namespace

// Collects the paths first, then registers them one by one and returns only those fontconfig
// accepted. A folder that cannot be opened sets the error code, which skips the loop and gives an
// empty list.
std::vector<std::filesystem::path> registerFontFiles(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // An error while stepping ends the walk, but the files found up to then are still registered.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        if (isHidden(path)) {
            // Skipping the entry alone would still descend into a hidden folder; this leaves out
            // everything below it as well.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (isFontFile(path) && !it->is_directory(ec)) candidates.push_back(path);
    }
    // The order of a directory walk is unspecified; sorting gives the same registration order and
    // the same returned list on each run.
    std::sort(candidates.begin(), candidates.end());

    std::vector<fs::path> registered;
    // One file at a time: adding the folder would also take collections (.ttc) and web fonts.
    for (const fs::path& path : candidates) {
        if (FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str())))
            registered.push_back(path);
        else
            controller::logWarning("failed to register font " + path.filename().string() +
                    ": fontconfig could not read a font from the file");
    }
    // Without this, hasFontFamily would go on answering from the set read before the new fonts
    // were added.
    if (!registered.empty()) familyCache().reset();
    return registered;
}

// Finds the fonts relative to the running program: /opt/kessa/bin/kessa leads to
// /opt/kessa/share/kessa/fonts. An unreadable link or a missing folder leaves the font set as it
// is.
void KessaTheme::registerBundledFonts() {
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    const auto folder = program.parent_path().parent_path() / "share" / "kessa" / "fonts";
    if (!std::filesystem::is_directory(folder, ec)) return;
    registerFontFiles(folder);
}

// Compares the whole name apart from ASCII case, so "jetbrains mono" finds "JetBrains Mono" but
// "JetBrains" alone does not.
bool hasFontFamily(std::string_view family) { return families().count(lowerAscii(family)) > 0; }

// Tries the requested family, then the interface family, then the one without ligatures, and takes
// the first that is installed. An empty request is skipped; the last resort is the generic
// "monospace", which fontconfig maps to a real font.
std::string fontFamily(std::string_view family) {
    for (std::string_view candidate : {family, kInterfaceFontFamily, kNoLigatureFamily})
        if (!candidate.empty() && hasFontFamily(candidate)) return std::string(candidate);
    return "monospace";
}

Pango::FontDescription interfaceFont(double points, Pango::Weight weight, std::string_view family) {
    Pango::FontDescription font;
    font.set_family(fontFamily(family));
    font.set_weight(weight);
    // An absolute size is in device units times PANGO_SCALE, so 11 is stored as 11264 and Pango
    // does not multiply it by the screen's font resolution.
    font.set_absolute_size(points * PANGO_SCALE);
    return font;
}

Pango::FontDescription systemFont(double points, Pango::Weight weight) {
    Pango::FontDescription font;
    // A generic name that fontconfig resolves itself, so no lookup through fontFamily is needed.
    font.set_family("sans-serif");
    font.set_weight(weight);
    font.set_absolute_size(points * PANGO_SCALE);
    return font;
}

namespace {

constexpr const char* kBaseFontKey = "kessa-base-font";       // the font a text was given
constexpr const char* kAppliedScaleKey = "kessa-text-scale";   // the factor it is shown at
constexpr const char* kScaleRootKey = "kessa-text-scale-root";  // a root's factor
constexpr const char* kRootWatchKey = "kessa-text-scale-watch";

// The search starts at the widget itself and the nearest factor wins. Factors do not multiply: a
// root at 1.5 inside a root at 2 shows its texts at 1.5.
double factorAbove(GtkWidget* widget) {
    for (GtkWidget* at = widget; at; at = gtk_widget_get_parent(at))
        if (auto* factor = static_cast<const double*>(g_object_get_data(G_OBJECT(at), kScaleRootKey))) return *factor;
    return 1;
}

PangoAttrList* attributesOf(GtkWidget* widget) {
    return GTK_IS_LABEL(widget) ? gtk_label_get_attributes(GTK_LABEL(widget)) : gtk_text_get_attributes(GTK_TEXT(widget));
}

// The font a text was given: kept when set through setFont, otherwise taken from its attributes
// (or its widget's font) the first time it is scaled.
const PangoFontDescription* baseFont(GtkWidget* widget) {
    // Once kept, the base font is no longer read from the attributes, which by then hold the
    // scaled font; reading them again would scale a scaled size.
    if (auto* kept = static_cast<const PangoFontDescription*>(g_object_get_data(G_OBJECT(widget), kBaseFontKey)))
        return kept;
    PangoFontDescription* found = nullptr;
    if (PangoAttrList* attributes = attributesOf(widget)) {
        GSList* all = pango_attr_list_get_attributes(attributes);
        for (GSList* item = all; item; item = item->next) {
            auto* attribute = static_cast<PangoAttribute*>(item->data);
            if (attribute->klass->type == PANGO_ATTR_FONT_DESC) {
                // With several font attributes the last one in the list wins, and the copy made
                // from the earlier one is freed here.
                if (found) pango_font_description_free(found);
                found = pango_font_description_copy(reinterpret_cast<PangoAttrFontDesc*>(attribute)->desc);
            }
        }
        g_slist_free_full(all, reinterpret_cast<GDestroyNotify>(pango_attribute_destroy));
    }
    if (!found) found = pango_font_description_copy(pango_context_get_font_description(gtk_widget_get_pango_context(widget)));
    // The widget now owns the description; the returned pointer is valid until this key is set
    // again or the widget is finalized.
    g_object_set_data_full(G_OBJECT(widget), kBaseFontKey, found, reinterpret_cast<GDestroyNotify>(pango_font_description_free));
    return found;
}

Pango::FontDescription scaledFont(const PangoFontDescription* base, double factor) {
    // The second argument asks for a copy, so the kept base font is not changed by the scaling
    // below.
    Pango::FontDescription font(const_cast<PangoFontDescription*>(base), true);
    const double size = font.get_size() * factor;
    // Keeps the kind of size the base has. An absolute 11264 at factor 1.5 becomes 16896; a size
    // in points must be a whole number of Pango units and is rounded.
    if (font.get_size_is_absolute())
        font.set_absolute_size(size);
    else
        font.set_size(static_cast<int>(std::lround(size)));
    return font;
}

void showFont(GtkWidget* widget, const Pango::FontDescription& font) {
    // This list replaces the widget's whole attribute list and holds the font alone.
    Pango::AttrList attributes;
    auto description = Pango::Attribute::create_attr_font_desc(font);
    attributes.insert(description);
    if (GTK_IS_LABEL(widget))
        gtk_label_set_attributes(GTK_LABEL(widget), attributes.gobj());
    else
        gtk_text_set_attributes(GTK_TEXT(widget), attributes.gobj());
}

double appliedScale(GtkWidget* widget) {
    auto* applied = static_cast<const double*>(g_object_get_data(G_OBJECT(widget), kAppliedScaleKey));
    // A text with no record counts as shown at 1, so scaleText leaves it untouched while no root
    // asks for another factor.
    return applied ? *applied : 1;
}

void keepDouble(GtkWidget* widget, const char* key, double value) {
    // Setting a key again frees the value stored before, so a pointer read from it must not be
    // held across this call.
    g_object_set_data_full(G_OBJECT(widget), key, new double(value), [](gpointer p) { delete static_cast<double*>(p); });
}

void scaleText(GtkWidget* widget, bool force);

// A text that joins a window (a row appended to a panel, a cached panel shown again) takes up the
// factor of the root it joined.
void watchRoot(GtkWidget* widget) {
    // scaleText calls this on each pass; the mark keeps the handler from being connected twice.
    if (g_object_get_data(G_OBJECT(widget), kRootWatchKey)) return;
    g_object_set_data(G_OBJECT(widget), kRootWatchKey, GINT_TO_POINTER(1));
    g_signal_connect(widget, "notify::root", G_CALLBACK(+[](GtkWidget* w, GParamSpec*, gpointer) {
                         // The signal also fires when a text leaves its window. There is no root
                         // then, and the text keeps its present font until it joins another.
                         if (gtk_widget_get_root(w)) scaleText(w, false);
                     }),
                     nullptr);
}

// Shows the text at its base font times its roots' factor; `force` also when that factor is
// already shown (its base font changed).
void scaleText(GtkWidget* widget, bool force) {
    // Done before the early return, so a text that needs no scaling now still follows a later move
    // to another root.
    watchRoot(widget);
    const double factor = factorAbove(widget);
    if (!force && factor == appliedScale(widget)) return;
    showFont(widget, scaledFont(baseFont(widget), factor));
    keepDouble(widget, kAppliedScaleKey, factor);
}

// Visits children of texts too, which is how the inner GtkText of an entry is reached. Each text
// looks up its own nearest root, so a nested root keeps its factor.
void scaleTree(GtkWidget* widget) {
    if (GTK_IS_LABEL(widget) || GTK_IS_TEXT(widget)) scaleText(widget, false);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        scaleTree(child);
}

void markLigatures(Gtk::Widget& widget, const Pango::FontDescription& font) {
    if (lowerAscii(font.get_family().raw()) == lowerAscii(kNoLigatureFamily))
        widget.add_css_class(kNoLigatureClass);
    else
        widget.remove_css_class(kNoLigatureClass);
}

}  // namespace

void setFont(Gtk::Label& label, const Pango::FontDescription& font) {
    GtkWidget* widget = GTK_WIDGET(label.gobj());
    g_object_set_data_full(G_OBJECT(widget), kBaseFontKey, pango_font_description_copy(font.gobj()),
                           reinterpret_cast<GDestroyNotify>(pango_font_description_free));
    // Forced, because the base font stored just above is new while the factor may be the same, and
    // scaleText would otherwise return early.
    scaleText(widget, true);
    markLigatures(label, font);
}

// Keeps no base font of its own: the entry hands the attributes to its inner text, where baseFont
// finds them the first time that text is scaled.
void setFont(Gtk::Entry& entry, const Pango::FontDescription& font) {
    Pango::AttrList attributes;
    auto description = Pango::Attribute::create_attr_font_desc(font);
    attributes.insert(description);
    entry.set_attributes(attributes);
    markLigatures(entry, font);
}

void setTextScale(Gtk::Widget& root, double factor) {
    // Must be stored before the walk, since each text reads the factor back from the root.
    keepDouble(root.gobj(), kScaleRootKey, factor);
    scaleTree(root.gobj());
}

double textScale(const Gtk::Widget& widget) { return factorAbove(const_cast<GtkWidget*>(widget.gobj())); }

}  // namespace kessa::app::views
