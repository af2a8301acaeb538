#pragma once
// Whether a page's web process can start in this session. WebKit starts it (and a bus proxy)
// inside a bubblewrap sandbox; in a few settings of the environment that start fails, and WebKit
// then ends the whole program, every terminal with it. Those settings are found before a web
// view is made, so a browser pane can say why it shows no page instead.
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

}  // namespace kessa::app::views
