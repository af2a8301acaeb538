#include "kessa/app/shell/app_icon.hpp"

#include <cmath>
#include <numbers>

#include <cairomm/context.h>
#include <gdkmm/display.h>
#include <gtkmm/icontheme.h>
#include <gtkmm/window.h>
#include <pangomm/layout.h>

#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/paths.hpp"

namespace kessa::app::shell {
namespace {

constexpr double kDesign = 512;

void roundedSquare(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double side, double radius) {
    constexpr double quarter = std::numbers::pi / 2;
    cr->begin_new_sub_path();
    cr->arc(x + side - radius, y + radius, radius, -quarter, 0);
    cr->arc(x + side - radius, y + side - radius, radius, 0, quarter);
    cr->arc(x + radius, y + side - radius, radius, quarter, 2 * quarter);
    cr->arc(x + radius, y + radius, radius, 2 * quarter, 3 * quarter);
    cr->close_path();
}

}  // namespace

Cairo::RefPtr<Cairo::ImageSurface> generateAppIcon(int size) {
    auto surface = Cairo::ImageSurface::create(Cairo::Surface::Format::ARGB32, size, size);
    auto cr = Cairo::Context::create(surface);
    cr->scale(size / kDesign, size / kDesign);

    roundedSquare(cr, 16, 16, 480, 96);
    cr->set_source_rgb(20 / 255.0, 20 / 255.0, 22 / 255.0);
    cr->fill_preserve();
    cr->set_source_rgb(42 / 255.0, 42 / 255.0, 46 / 255.0);
    cr->set_line_width(2);
    cr->stroke();

    auto layout = Pango::Layout::create(cr);
    Pango::FontDescription font;
    font.set_family(views::fontFamily());
    font.set_weight(Pango::Weight::BOLD);
    font.set_absolute_size(0.58 * kDesign * PANGO_SCALE);
    layout->set_font_description(font);
    layout->set_text("k");
    int width = 0, height = 0;
    layout->get_pixel_size(width, height);
    cr->move_to((kDesign - width) / 2, (kDesign - height) / 2);
    cr->set_source_rgb(1, 1, 1);
    layout->show_in_cairo_context(cr);
    surface->flush();
    return surface;
}

std::optional<std::string> appIconPng(int size) {
    std::string bytes;
    try {
        generateAppIcon(size)->write_to_png_stream([&bytes](const unsigned char* data, unsigned length) {
            bytes.append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> writeAppIconTheme(const std::filesystem::path& root) {
    for (int size : kAppIconSizes) {
        const auto folder = root / "hicolor" / (std::to_string(size) + "x" + std::to_string(size)) / "apps";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return folder.string() + ": " + ec.message();
        const auto png = appIconPng(size);
        if (!png) return "cannot draw the " + std::to_string(size) + "-pixel icon";
        const auto file = folder / (std::string(kAppIconName) + ".png");
        if (auto written = base::write_file_atomic(file, *png, 0644); !written)
            return file.string() + ": " + written.error().message();
    }
    return std::nullopt;
}

void installAppIcon() {
    // A theme folder; the system's hicolor index names its sizes. (A loose file in a search-path
    // folder is found by name but offers no size, so no window icon is made of it.) The icons
    // drawn at build time lie beside the program, in share/icons of the build tree or of the
    // installed prefix: drawing and writing five sizes again costs a third of a second before the
    // window can show. Only a program without them draws its own.
    std::error_code ec;
    auto folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "share/icons";
    const auto shipped = folder / "hicolor/512x512/apps" / (std::string(kAppIconName) + ".png");
    if (ec || !std::filesystem::is_regular_file(shipped, ec)) {
        folder = base::paths::caches_dir() / "kessa" / "icons";
        if (auto failure = writeAppIconTheme(folder)) {
            controller::logWarning("cannot write the app icon: " + *failure);
            return;
        }
    }
    if (auto display = Gdk::Display::get_default()) Gtk::IconTheme::get_for_display(display)->add_search_path(folder.string());
    Gtk::Window::set_default_icon_name(kAppIconName);
    controller::logInfo("app icon set");
}

}  // namespace kessa::app::shell
