// The surface group: split, close, focus and zoom the focused pane.
#include "commands/groups.hpp"

namespace kessa::cli::commands {
namespace {

constexpr Arg kFocus[] = {positional("direction", "DIRECTION", "Direction: up, down, left, right")};

constexpr Command kCommands[] = {
    {"split-right", "Split the focused pane to the right", "surface.split_right"},
    {"split-down", "Split the focused pane downward", "surface.split_down"},
    {"close", "Close the focused pane", "surface.close"},
    {"focus-next", "Focus the next pane", "surface.focus_next"},
    {"focus-prev", "Focus the previous pane", "surface.focus_prev"},
    {"focus", "Focus pane in a direction", "surface.focus_direction", kFocus},
    {"zoom-toggle", "Toggle zoom on the focused pane", "surface.zoom_toggle"},
};

}  // namespace

const Group kSurface{"surface", "Surface/pane management", kCommands};

}  // namespace kessa::cli::commands
