#pragma once
// Screenshots of a window as the X server shows it (`import -window root`, cropped to the
// window), kept as PNG files and checked by sampling: a colour at a point, a rectangle that is
// not all background, and text read back with tesseract.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gdkmm/pixbuf.h>
#include <glibmm/refptr.h>

namespace Gtk {
class Window;
}

namespace testing_support::ui {

struct Rgb {
    int r = 0, g = 0, b = 0;
    bool near(const Rgb& other, int tolerance) const;
};
std::ostream& operator<<(std::ostream& out, const Rgb& c);

// 0..1 components to 0..255 as a renderer writes them.
Rgb rgb255(double r, double g, double b);

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// A word tesseract read, with its box in the screenshot's pixels.
struct Word {
    std::string text;
    Rect box;
};

class Screenshot {
public:
    // Redraws the window, then writes `file` (a PNG). None when the capture fails.
    static std::optional<Screenshot> capture(Gtk::Window& window, const std::filesystem::path& file);
    // The whole X screen as it is now (any program's windows), written to `file`.
    static std::optional<Screenshot> captureScreen(const std::filesystem::path& file);

    const std::filesystem::path& file() const { return file_; }
    int width() const;
    int height() const;
    Rgb at(int x, int y) const;
    // Whether every pixel of the rectangle lies within `tolerance` of `color`.
    bool all(const Rect& area, const Rgb& color, int tolerance = 1) const;
    // How many pixels of the rectangle differ from `background` by more than `tolerance`.
    int countOther(const Rect& area, const Rgb& background, int tolerance = 8) const;
    // The text tesseract reads in the rectangle (cut out to a file beside the screenshot).
    std::string ocr(const Rect& area) const;
    // The words tesseract reads in the rectangle, boxes in screenshot coordinates.
    std::vector<Word> words(const Rect& area) const;

private:
    static std::optional<Screenshot> load(const std::filesystem::path& file);
    // The rectangle cut out and enlarged threefold for tesseract; the file it went to.
    std::filesystem::path cutForOcr(const Rect& r) const;
    Screenshot(std::filesystem::path file, Glib::RefPtr<Gdk::Pixbuf> pixels)
        : file_(std::move(file)), pixels_(std::move(pixels)) {}
    std::filesystem::path file_;
    Glib::RefPtr<Gdk::Pixbuf> pixels_;
};

}  // namespace testing_support::ui
