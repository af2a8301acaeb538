#pragma once
// Text that our own code puts on screen, read from the widget tree rather than from pixels.
#include <string>
#include <vector>

namespace Gtk {
class Widget;
}

namespace testing_support::ui {

// The text of every label under `root` (itself included) that is on screen (mapped), in
// depth-first order. Buttons show their titles through such labels.
std::vector<std::string> shownTexts(Gtk::Widget& root);

}  // namespace testing_support::ui
