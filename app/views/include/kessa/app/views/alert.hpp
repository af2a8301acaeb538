#pragma once
// Modal alerts. GTK has no nested modal loop: runAlert returns at once and the answer comes
// later through `done`, on the main loop. Callers capture ids by value and look their objects
// up again in `done`, since anything may have changed while the alert was open.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Gtk {
class Window;
}

namespace kessa::app::views {

// Warning for confirmations and setup failures, informational for offers and notices,
// critical for a failed start and critical security findings.
enum class AlertStyle { informational, warning, critical };

struct AlertSpec {
    AlertStyle style = AlertStyle::warning;
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons;          // the first is the affirmative one; none gives "OK"
    std::optional<std::string> textField;      // present: an entry holding this text
};

struct AlertAnswer {
    std::size_t button = 0;  // index into the buttons; Escape and closing the window pick the last
    std::string buttonTitle;
    std::string text;        // the entry's text, when the alert had one
};

// Shows the alert modal over `parent` (none: over no window). Return picks the first button,
// Escape the last.
void runAlert(Gtk::Window* parent, AlertSpec spec, std::function<void(const AlertAnswer&)> done);

// Tests answer alerts without showing them: the hook sees each alert and names the button
// title to answer with (and the entry text); no answer lets the alert show as usual.
struct AlertHookAnswer {
    std::string buttonTitle;
    std::optional<std::string> text;
};
using AlertHook = std::function<std::optional<AlertHookAnswer>(const AlertSpec&)>;
void setAlertHook(AlertHook hook);  // an empty function removes it

}  // namespace kessa::app::views
