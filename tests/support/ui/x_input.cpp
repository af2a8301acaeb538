/*
 * Drives the real X pointer and keyboard through xdotool, turning positions in GTK widgets into
 * screen pixels to aim at. Calls that take a window ask X for its box each time and add their
 * offset, so they follow a window that has moved. Sending input does not wait for GTK to handle
 * it: apart from the pauses in drag(), the caller runs the main loop before checking the effect.
 * Failed commands are reported to the running test as well as returned, except for the search in
 * findWindow().
 */
#include "ui/x_input.hpp"

#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <glibmm/main.h>
#include <gtkmm/native.h>
#include <gtkmm/window.h>
// Xlib's macros clash with gtkmm's names: it comes last.
#include <gdk/x11/gdkx.h>

#include "kessa/base/process.hpp"
#include "ui/widget_test.hpp"

namespace testing_support::ui {
namespace {

// `args` leaves out the program name. Success may come with empty output, so callers test whether
// there is a value, not what it holds. ADD_FAILURE does not end the test, hence the nullopt for
// the caller to act on.
std::optional<std::string> xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    kessa::base::ProcessOptions options;
    options.timeout = std::chrono::seconds(10);
    auto result = kessa::base::run_process(args, options);
    std::string command;
    for (const auto& arg : args) command += arg + " ";
    if (!result.ok()) {
        ADD_FAILURE() << command << "could not start: " << result.error();
        return std::nullopt;
    }
    if (!result.value().success()) {
        ADD_FAILURE() << command << "failed: " << result.value().err;
        return std::nullopt;
    }
    return result.value().out;
}

// A window that is not realized has no surface, and a surface of another backend has no X id; both
// give nullopt.
std::optional<unsigned long> xid(const Glib::RefPtr<Gdk::Surface>& surface) {
    if (!surface || !GDK_IS_X11_SURFACE(surface->gobj())) return std::nullopt;
    return gdk_x11_surface_get_xid(surface->gobj());
}

// Reads lines such as "X=100" and "WIDTH=800"; other keys are passed over.
std::optional<ScreenBox> geometry(const std::string& id) {
    const auto out = xdotool({"getwindowgeometry", "--shell", id});
    if (!out) return std::nullopt;
    ScreenBox box;
    std::istringstream lines(*out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") box.x = value;
        else if (key == "Y") box.y = value;
        else if (key == "WIDTH") box.width = value;
        else if (key == "HEIGHT") box.height = value;
    }
    // A box without area is refused, so callers can count on a positive size.
    if (box.width <= 0 || box.height <= 0) return std::nullopt;
    return box;
}

std::optional<ScreenBox> surfaceBox(const Glib::RefPtr<Gdk::Surface>& surface) {
    const auto id = xid(surface);
    if (!id) return std::nullopt;
    return geometry(std::to_string(*id));
}

}  // namespace

std::optional<ScreenBox> screenBox(Gtk::Window& window) { return surfaceBox(window.get_surface()); }

// `name` goes into a regular expression anchored at both ends: "Log" does not find "Login", and
// special characters keep their meaning. It searches at least once, even with a zero timeout. The
// pause between tries sleeps without running the main loop.
std::optional<ScreenBox> findWindow(const std::string& name, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        kessa::base::ProcessOptions options;
        options.timeout = std::chrono::seconds(10);
        // No failure report while it is not there yet: xdotool exits 1 when nothing matches.
        auto found = kessa::base::run_process({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, options);
        if (found.ok() && found.value().success()) {
            std::istringstream ids(found.value().out);
            std::string id;
            // The first match is taken, and if its geometry cannot be read the search ends there.
            if (std::getline(ids, id) && !id.empty()) return geometry(id);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

// A failed move stops the click, which would otherwise land wherever the pointer happens to be.
bool clickScreen(int x, int y, int button) {
    return xdotool({"mousemove", std::to_string(x), std::to_string(y)}).has_value() &&
           xdotool({"click", std::to_string(button)}).has_value();
}

bool movePointerOnScreen(int x, int y) { return xdotool({"mousemove", std::to_string(x), std::to_string(y)}).has_value(); }

bool pressKeys(const std::string& keys) { return xdotool({"key", keys}).has_value(); }

// The "--" ends the options, so text that starts with a dash is still typed.
bool typeKeys(const std::string& text) { return xdotool({"type", "--", text}).has_value(); }

bool movePointer(Gtk::Window& window, int x, int y) {
    const auto box = screenBox(window);
    if (!box) return false;
    // No --sync: it waits for a motion, and there is none when the pointer is there already.
    // The X server handles the move before any later click or key from xdotool.
    return xdotool({"mousemove", std::to_string(box->x + x), std::to_string(box->y + y)}).has_value();
}

bool click(Gtk::Window& window, int x, int y, int button) {
    return movePointer(window, x, y) && xdotool({"click", std::to_string(button)}).has_value();
}

// Aims at the widget's centre, taken step by step: from the widget to its native (the window or
// popover that owns a surface), from there to the surface, then to the screen.
bool clickWidget(Gtk::Widget& widget, int button, const std::string& modifier) {
    auto* native = widget.get_native();
    auto* nativeWidget = dynamic_cast<Gtk::Widget*>(native);
    if (!native || !nativeWidget) return false;
    // A popover shown a moment ago may not have laid out its contents yet.
    runUntil([&] { return widget.get_width() > 0 && widget.get_height() > 0; });
    double x = 0, y = 0, shadowX = 0, shadowY = 0;
    if (!widget.translate_coordinates(*nativeWidget, widget.get_width() / 2.0, widget.get_height() / 2.0, x, y))
        return false;
    native->get_surface_transform(shadowX, shadowY);  // a popover's surface holds its shadow too
    // A popover's surface is placed relative to its parent's; X reports no useful place for it.
    GdkSurface* surface = native->get_surface()->gobj();
    int offsetX = 0, offsetY = 0;
    // Popovers can nest, so the offsets add up until a surface that is no popup: one at (40, 30)
    // inside one at (100, 200) gives (140, 230).
    while (GDK_IS_POPUP(surface)) {
        offsetX += gdk_popup_get_position_x(GDK_POPUP(surface));
        offsetY += gdk_popup_get_position_y(GDK_POPUP(surface));
        surface = gdk_popup_get_parent(GDK_POPUP(surface));
    }
    // `true` takes an extra reference for the wrapper to drop; without it the wrapper would
    // release one that GTK still counts on.
    auto box = surfaceBox(Glib::wrap(surface, true));
    if (!box) return false;
    box->x += offsetX;
    box->y += offsetY;
    // With the window at 300, a popover offset of 100, x = 40.5 and a shadow of 12, sx is 400 + 52
    // = 452.
    const int sx = box->x + static_cast<int>(x + shadowX), sy = box->y + static_cast<int>(y + shadowY);
    if (!xdotool({"mousemove", std::to_string(sx), std::to_string(sy)})) return false;
    if (modifier.empty()) return xdotool({"click", std::to_string(button)}).has_value();
    if (!xdotool({"keydown", modifier})) return false;
    // The result is kept, not returned at once, so that the key is released after a failed click
    // too.
    const bool clicked = xdotool({"click", std::to_string(button)}).has_value();
    const bool released = xdotool({"keyup", modifier}).has_value();  // never leave the key down
    return clicked && released;
}

bool drag(Gtk::Window& window, int fromX, int fromY, int toX, int toY, int steps) {
    // Each step is handled before the next: the widget sees motions, not one jump.
    const auto settle = [] {
        // The limit keeps a window that always has work pending, such as an animated one, from
        // holding up the drag.
        runUntil([] { return !Glib::MainContext::get_default()->pending(); }, std::chrono::milliseconds(200));
    };
    if (!movePointer(window, fromX, fromY) || !xdotool({"mousedown", "1"})) return false;
    bool moved = true;
    // From 10 to 110 in 4 steps gives 35, 60, 85 and 110. Multiplying before dividing makes the
    // last step land exactly on the target. With no steps, the button is pressed and released at
    // the start.
    for (int i = 1; i <= steps && moved; ++i) {
        settle();
        moved = movePointer(window, fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
    }
    // The last motion is handled before the release, so the drop happens at the target.
    settle();
    const bool released = xdotool({"mouseup", "1"}).has_value();  // never leave the button down
    settle();
    return moved && released;
}

// The pointer goes to the middle of the window first: on an X server without a window manager,
// keys may go to the window under the pointer.
bool pressKey(Gtk::Window& window, const std::string& keys) {
    const auto box = screenBox(window);
    return box && movePointer(window, box->width / 2, box->height / 2) && xdotool({"key", keys}).has_value();
}

bool typeText(Gtk::Window& window, const std::string& text) {
    const auto box = screenBox(window);
    return box && movePointer(window, box->width / 2, box->height / 2) && xdotool({"type", "--", text}).has_value();
}

}  // namespace testing_support::ui
