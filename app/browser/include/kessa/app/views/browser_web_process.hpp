#pragma once
// Whether a page's web process can start in this session. WebKit starts it (and a bus proxy)
// inside a bubblewrap sandbox; where that start fails WebKit ends the whole program, every
// terminal with it. Before the first web view is made, the settings known to stop it are looked
// at, then a child process makes a web view of its own; a browser pane that cannot have a page
// says why instead.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "kessa/app/views/browser_api.hpp"

namespace kessa::app::views {

struct WebProcessSetting {
    std::optional<std::string> busAddress;  // DBUS_SESSION_BUS_ADDRESS, when set
    std::string runtimeDir;                 // the user's runtime folder as GLib gives it
};

// Why no web process can start with `setting`; none when it can.
KESSA_BROWSER_API std::optional<std::string> webProcessObstacle(const WebProcessSetting& setting);
// The same for this process's own environment.
std::optional<std::string> webProcessObstacle();

// Runs `program` (kessa-browser-check) in a child and waits for it, up to `limit`: why pages
// cannot start, from how it ended and what it wrote; none when it answered. Blocks: a worker's.
KESSA_BROWSER_API std::optional<std::string> webProcessCheckFailure(const std::string& program,
                                                                    std::chrono::milliseconds limit);

// Finds out once per run, on a worker, whether pages can start here: the settings above, then
// kessa-browser-check beside the program. `done` gets the reason they cannot (none when they
// can) on the main loop, at once when the answer is known already.
void whenWebProcessChecked(std::function<void(const std::optional<std::string>& obstacle)> done);

}  // namespace kessa::app::views
