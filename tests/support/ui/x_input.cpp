#include "ui/x_input.hpp"

#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <gtkmm/native.h>
#include <gtkmm/window.h>
// Xlib's macros clash with gtkmm's names: it comes last.
#include <gdk/x11/gdkx.h>

#include "kessa/base/process.hpp"

namespace testing_support::ui {
namespace {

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

std::optional<unsigned long> xid(Gtk::Window& window) {
    auto surface = window.get_surface();
    if (!surface || !GDK_IS_X11_SURFACE(surface->gobj())) return std::nullopt;
    return gdk_x11_surface_get_xid(surface->gobj());
}

}  // namespace

namespace {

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
    if (box.width <= 0 || box.height <= 0) return std::nullopt;
    return box;
}

}  // namespace

std::optional<ScreenBox> screenBox(Gtk::Window& window) {
    const auto id = xid(window);
    if (!id) return std::nullopt;
    return geometry(std::to_string(*id));
}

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
            if (std::getline(ids, id) && !id.empty()) return geometry(id);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
}

bool clickScreen(int x, int y, int button) {
    return xdotool({"mousemove", std::to_string(x), std::to_string(y)}).has_value() &&
           xdotool({"click", std::to_string(button)}).has_value();
}

bool pressKeys(const std::string& keys) { return xdotool({"key", keys}).has_value(); }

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

bool pressKey(Gtk::Window& window, const std::string& keys) {
    const auto box = screenBox(window);
    return box && movePointer(window, box->width / 2, box->height / 2) && xdotool({"key", keys}).has_value();
}

bool typeText(Gtk::Window& window, const std::string& text) {
    const auto box = screenBox(window);
    return box && movePointer(window, box->width / 2, box->height / 2) && xdotool({"type", "--", text}).has_value();
}

}  // namespace testing_support::ui
