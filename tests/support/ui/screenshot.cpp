/*
 * Photographs the X root window with ImageMagick's `import`, loads the picture back as a pixbuf
 * and answers questions about its pixels or, through tesseract, its text. A window capture first
 * redraws, then asks X where the window sits, crops to that box and reads the written file. The
 * area queries clip their rectangle to the picture before they touch pixels, so an area may stick
 * out. Both text readers write the same cut file beside the screenshot, and each call overwrites
 * the one before.
 */
#include "ui/screenshot.hpp"

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string_view>

#include <unistd.h>

#include <gtkmm/window.h>

#include "kessa/base/process.hpp"
#include "ui/widget_test.hpp"
#include "ui/x_input.hpp"

namespace testing_support::ui {
namespace {

// Gives false both when the program could not be run and when it reported failure. `out` is
// written only on success.
bool run(const std::vector<std::string>& argv, std::string* out = nullptr,
         std::optional<std::vector<std::string>> env = std::nullopt) {
    kessa::base::ProcessOptions options;
    options.timeout = std::chrono::seconds(30);
    options.env = std::move(env);
    auto result = kessa::base::run_process(argv, options);
    if (!result.ok() || !result.value().success()) return false;
    if (out) *out = result.value().out;
    return true;
}

// A negative origin eats into the size: x = -5 with width 20 becomes x = 0 with width 15. Then the
// far edge is cut: in a picture 100 wide, x = 90 with width 20 keeps width 10. An area wholly
// outside ends with a size of zero or less, which the caller has to handle.
Rect clip(const Rect& area, int width, int height) {
    Rect r = area;
    if (r.x < 0) r.width += r.x, r.x = 0;
    if (r.y < 0) r.height += r.y, r.y = 0;
    if (r.x + r.width > width) r.width = width - r.x;
    if (r.y + r.height > height) r.height = height - r.y;
    return r;
}

}  // namespace

// Each channel is compared alone and the limit counts as a match: with tolerance 8, 100 matches
// 108 but not 109.
bool Rgb::near(const Rgb& other, int tolerance) const {
    return std::abs(r - other.r) <= tolerance && std::abs(g - other.g) <= tolerance &&
           std::abs(b - other.b) <= tolerance;
}

std::ostream& operator<<(std::ostream& out, const Rgb& c) {
    return out << "RGB(" << c.r << ", " << c.g << ", " << c.b << ")";
}

Rgb rgb255(double r, double g, double b) {
    // Adding a half makes the cast round to nearest: 0.5 gives 128 and 1.0 gives 255. Nothing is
    // clamped, so the 0..1 range is up to the caller.
    auto to = [](double v) { return static_cast<int>(v * 255.0 + 0.5); };
    return {to(r), to(g), to(b)};
}

std::optional<Screenshot> Screenshot::capture(Gtk::Window& window, const std::filesystem::path& file) {
    // This comes first because `import` copies whatever the server holds at that moment.
    if (!redraw(window)) return std::nullopt;
    const auto box = screenBox(window);
    if (!box) return std::nullopt;
    std::filesystem::create_directories(file.parent_path());
    // ImageMagick's geometry form: a window of 800 by 600 at (100, 50) gives "800x600+100+50".
    const std::string crop = std::to_string(box->width) + "x" + std::to_string(box->height) + "+" +
                             std::to_string(box->x) + "+" + std::to_string(box->y);
    // +repage drops the canvas offset that -crop leaves, so the picture's own corner is (0, 0).
    if (!run({"import", "-window", "root", "-crop", crop, "+repage", file.string()})) return std::nullopt;
    return load(file);
}

std::optional<Screenshot> Screenshot::captureScreen(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    if (!run({"import", "-window", "root", file.string()})) return std::nullopt;
    return load(file);
}

std::optional<Screenshot> Screenshot::load(const std::filesystem::path& file) {
    try {
        return Screenshot(file, Gdk::Pixbuf::create_from_file(file.string()));
    } catch (const Glib::Error&) {
        return std::nullopt;
    }
}

int Screenshot::width() const { return pixels_->get_width(); }
int Screenshot::height() const { return pixels_->get_height(); }

// A point outside gives -1 in each channel, which no real pixel can have.
Rgb Screenshot::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width() || y >= height()) return {-1, -1, -1};
    // Rows may be padded, so the row start comes from the rowstride, not from width times
    // channels. With an alpha channel, the fourth byte is skipped.
    const guint8* p = pixels_->get_pixels() + y * pixels_->get_rowstride() + x * pixels_->get_n_channels();
    return {p[0], p[1], p[2]};
}

bool Screenshot::all(const Rect& area, const Rgb& color, int tolerance) const {
    const Rect r = clip(area, width(), height());
    // An area with no pixels in the picture fails, so a misplaced rectangle does not pass as
    // evenly coloured.
    if (r.width <= 0 || r.height <= 0) return false;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x)
            if (!at(x, y).near(color, tolerance)) return false;
    return true;
}

int Screenshot::countOther(const Rect& area, const Rgb& background, int tolerance) const {
    // No check for emptiness is needed: the loops do not run and the count is 0.
    const Rect r = clip(area, width(), height());
    int count = 0;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x)
            if (!at(x, y).near(background, tolerance)) ++count;
    return count;
}

namespace {

// cutForOcr() multiplies by this and words() divides by it, so both must use the same value.
constexpr int kOcrScale = 3;

std::vector<std::string> tesseractEnvironment() {
    // Tesseract's worker threads make one small image take seconds instead of a tenth.
    std::vector<std::string> env;
    // An inherited limit is left out, so the list does not hold the name twice with different
    // values.
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("OMP_THREAD_LIMIT=", 0) != 0) env.emplace_back(*e);
    env.emplace_back("OMP_THREAD_LIMIT=1");
    return env;
}

}  // namespace

// `r` must already be clipped and not empty, since a subpixbuf has to lie within its source. For
// "main.png" the cut is "main-ocr.png".
std::filesystem::path Screenshot::cutForOcr(const Rect& r) const {
    const auto cut = file_.parent_path() / (file_.stem().string() + "-ocr.png");
    // Tesseract reads small screen text far better enlarged, and dark text on a light ground:
    // a mostly dark cut (a terminal) is inverted.
    auto scaled = Gdk::Pixbuf::create_subpixbuf(pixels_, r.x, r.y, r.width, r.height)
                      ->scale_simple(r.width * kOcrScale, r.height * kOcrScale, Gdk::InterpType::BILINEAR);
    const int channels = scaled->get_n_channels(), stride = scaled->get_rowstride();
    // Scaling made a new buffer, so inverting it leaves `pixels_` as captured.
    guint8* data = scaled->get_pixels();
    // An int could overflow: a 1600x1000 area enlarged threefold has 14.4 million pixels, up to
    // about 3.7 billion in all.
    long long sum = 0;
    for (int y = 0; y < scaled->get_height(); ++y)
        for (int x = 0; x < scaled->get_width(); ++x) {
            const guint8* p = data + y * stride + x * channels;
            sum += (p[0] + p[1] + p[2]) / 3;
        }
    // Compares the mean brightness with 128 without dividing. A ground of 30 becomes 225; alpha is
    // not touched.
    if (sum < 128LL * scaled->get_width() * scaled->get_height())
        for (int y = 0; y < scaled->get_height(); ++y)
            for (int x = 0; x < scaled->get_width(); ++x)
                for (int c = 0; c < 3; ++c) data[y * stride + x * channels + c] ^= 0xff;
    scaled->save(cut.string(), "png");
    return cut;
}

std::string Screenshot::ocr(const Rect& area) const {
    const Rect r = clip(area, width(), height());
    if (r.width <= 0 || r.height <= 0) return {};
    std::string text;
    // Mode 6 reads the cut as one uniform block of text. An empty result can mean a failed run as
    // well as no text.
    if (!run({"tesseract", cutForOcr(r).string(), "stdout", "--psm", "6"}, &text, tesseractEnvironment())) return {};
    return text;
}

std::vector<Word> Screenshot::words(const Rect& area) const {
    const Rect r = clip(area, width(), height());
    if (r.width <= 0 || r.height <= 0) return {};
    std::string tsv;
    if (!run({"tesseract", cutForOcr(r).string(), "stdout", "--psm", "6", "tsv"}, &tsv, tesseractEnvironment()))
        return {};
    // Columns: level page block paragraph line word left top width height confidence text.
    std::vector<Word> found;
    std::istringstream lines(tsv);
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        // Level 5 rows are words; the others describe pages, blocks, paragraphs and lines. A row
        // whose text is empty splits into 11 fields, because getline gives no cell after a final
        // tab.
        if (fields.size() < 12 || fields[0] != "5" || fields[11].find_first_not_of(' ') == std::string::npos) continue;
        Word word;
        word.text = fields[11];
        // Boxes come back in enlarged pixels relative to the cut: left 310 in an area at x = 50
        // gives 50 + 103 = 153. The division drops the remainder, so edges are exact only to a
        // pixel.
        word.box = {r.x + std::stoi(fields[6]) / kOcrScale, r.y + std::stoi(fields[7]) / kOcrScale,
                    std::stoi(fields[8]) / kOcrScale, std::stoi(fields[9]) / kOcrScale};
        found.push_back(std::move(word));
    }
    return found;
}

}  // namespace testing_support::ui
