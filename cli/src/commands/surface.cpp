// The surface group: split, close, focus and zoom the focused pane.
#include "commands/groups.hpp"

namespace kessa::cli::commands {
namespace {

// Required, as add_arg makes every positional, and passed on as typed: the word is not compared
// with the four directions here.
constexpr Arg kFocus[] = {positional("direction", "DIRECTION", "Direction: up, down, left, right")};

// A row without an argument table takes no arguments, so collect has no values to set for it. Of
// the three focus words, the plain one is the one that needs a table.
constexpr Command kCommands[] = {
    {"split-right", "Split the focused pane to the right", Method::SurfaceSplitRight},
    {"split-down", "Split the focused pane downward", Method::SurfaceSplitDown},
    {"close", "Close the focused pane", Method::SurfaceClose},
    {"focus-next", "Focus the next pane", Method::SurfaceFocusNext},
    {"focus-prev", "Focus the previous pane", Method::SurfaceFocusPrev},
    {"focus", "Focus pane in a direction", Method::SurfaceFocusDirection, kFocus},
    {"zoom-toggle", "Toggle zoom on the focused pane", Method::SurfaceZoomToggle},
};

}  // namespace

const Group kSurface{"surface", "Surface/pane management", kCommands};

}  // namespace kessa::cli::commands
