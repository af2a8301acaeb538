#include "kessa/app/views/fonts.hpp"

#include <algorithm>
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

const std::set<std::string>& families() {
    auto& cache = familyCache();
    if (cache) return *cache;
    cache.emplace();
    FcPattern* pattern = FcPatternCreate();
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

bool isFontFile(const std::filesystem::path& path) {
    const std::string extension = lowerAscii(path.extension().string());
    return extension == ".ttf" || extension == ".otf";
}

bool isHidden(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name.front() == '.';
}

}  // namespace

std::vector<std::filesystem::path> registerFontFiles(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::vector<fs::path> candidates;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        if (isHidden(path)) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (isFontFile(path) && !it->is_directory(ec)) candidates.push_back(path);
    }
    std::sort(candidates.begin(), candidates.end());

    std::vector<fs::path> registered;
    // One file at a time: adding the folder would also take collections (.ttc) and web fonts.
    for (const fs::path& path : candidates) {
        if (FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str())))
            registered.push_back(path);
        else
            controller::logLine("failed to register font " + path.filename().string() +
                    ": fontconfig could not read a font from the file");
    }
    if (!registered.empty()) familyCache().reset();
    return registered;
}

void KessaTheme::registerBundledFonts() {
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return;
    const auto folder = program.parent_path().parent_path() / "share" / "kessa" / "fonts";
    if (!std::filesystem::is_directory(folder, ec)) return;
    registerFontFiles(folder);
}

bool hasFontFamily(std::string_view family) { return families().count(lowerAscii(family)) > 0; }

std::string fontFamily(std::string_view family) {
    for (std::string_view candidate : {family, kInterfaceFontFamily, kNoLigatureFamily})
        if (!candidate.empty() && hasFontFamily(candidate)) return std::string(candidate);
    return "monospace";
}

Pango::FontDescription interfaceFont(double points, Pango::Weight weight, std::string_view family) {
    Pango::FontDescription font;
    font.set_family(fontFamily(family));
    font.set_weight(weight);
    font.set_absolute_size(points * PANGO_SCALE);
    return font;
}

Pango::FontDescription systemFont(double points, Pango::Weight weight) {
    Pango::FontDescription font;
    font.set_family("sans-serif");
    font.set_weight(weight);
    font.set_absolute_size(points * PANGO_SCALE);
    return font;
}

namespace {

template <class TextWidget>
void applyFont(TextWidget& widget, const Pango::FontDescription& font) {
    Pango::AttrList attributes;
    auto description = Pango::Attribute::create_attr_font_desc(font);
    attributes.insert(description);
    widget.set_attributes(attributes);
    if (lowerAscii(font.get_family().raw()) == lowerAscii(kNoLigatureFamily))
        widget.add_css_class(kNoLigatureClass);
    else
        widget.remove_css_class(kNoLigatureClass);
}

}  // namespace

void setFont(Gtk::Label& label, const Pango::FontDescription& font) { applyFont(label, font); }
void setFont(Gtk::Entry& entry, const Pango::FontDescription& font) { applyFont(entry, font); }

}  // namespace kessa::app::views
