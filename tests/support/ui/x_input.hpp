#pragma once
// Acting as a user through xdotool: XTEST pointer motion, clicks and keys, which reach the
// window under the pointer even with no window manager running.
#include <chrono>
#include <optional>
#include <string>

namespace Gtk {
class Widget;
class Window;
}  // namespace Gtk

namespace testing_support::ui {

// A window's place on the X screen.
struct ScreenBox {
    int x = 0, y = 0, width = 0, height = 0;
};

std::optional<ScreenBox> screenBox(Gtk::Window& window);

// Each gives whether xdotool succeeded. Points are in the window's own coordinates.
bool movePointer(Gtk::Window& window, int x, int y);
bool click(Gtk::Window& window, int x, int y, int button = 1);
// Moves the pointer into the window (its centre) first, so the keys go to it.
// Clicks the middle of `widget` wherever it is drawn: in its window or in a popover's own
// surface (a context menu). With a modifier ("shift"), that key is held around the click.
bool clickWidget(Gtk::Widget& widget, int button = 1, const std::string& modifier = {});
// Presses the left button at (fromX, fromY), moves in `steps` steps to (toX, toY) and releases
// it there, as a hand drags.
bool drag(Gtk::Window& window, int fromX, int fromY, int toX, int toY, int steps = 8);
bool pressKey(Gtk::Window& window, const std::string& keys);
bool typeText(Gtk::Window& window, const std::string& text);

// The same in screen coordinates, for windows of other programs.
// The first visible window whose name is exactly `name`, waiting up to `timeout` for it.
std::optional<ScreenBox> findWindow(const std::string& name, std::chrono::milliseconds timeout);
bool clickScreen(int x, int y, int button = 1);
bool movePointerOnScreen(int x, int y);
bool pressKeys(const std::string& keys);  // to whatever has the keyboard
bool typeKeys(const std::string& text);

}  // namespace testing_support::ui
