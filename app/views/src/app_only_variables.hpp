#pragma once
// The entries of the application's environment that are its own rather than the desktop
// session's: a shell outside the sandbox inherits the application's environment without them.
#include <string_view>

namespace kessa::app::views {

struct AppOnlyVariable {
    std::string_view name;
    bool prefix = false;  // every name that begins with it
};

inline constexpr AppOnlyVariable kAppOnlyVariables[] = {
    // Its own start-up: the launcher's start-up notice and activation token, spent on its window.
    {"DESKTOP_STARTUP_ID"},
    {"XDG_ACTIVATION_TOKEN"},
    // What a desktop launcher tells the program it started about that program.
    {"GIO_LAUNCHED_DESKTOP_FILE"},
    {"GIO_LAUNCHED_DESKTOP_FILE_PID"},
    // A sandbox's marks and its launcher's settings: a shell outside every sandbox must not look
    // confined, nor hand them to a launcher it runs.
    {"KESSA_SANDBOX", true},
    // The session's runtime folder, kept aside while the application runs on one of its own: the
    // shell gets it back as XDG_RUNTIME_DIR.
    {"KESSA_USER_RUNTIME_DIR"},
    // The application's own switches, and the queue task it may have been started from.
    {"KESSA_STARTUP_TRACE"},
    {"KESSA_BROWSER_MODULE"},
    {"KESSA_QUEUE_ENTRY_ID"},
    // The toolkit's debugging output, asked for the application.
    {"GTK_DEBUG"},
    {"GDK_DEBUG"},
    {"GSK_DEBUG"},
    // The terminal the application may have been started from (its window, its multiplexer's
    // pane, its size and version): the shell runs in none of them, and a tmux told of a pane would
    // refuse to start.
    {"WINDOWID"},
    {"TMUX"},
    {"TMUX_PANE"},
    {"STY"},
    {"COLUMNS"},
    {"LINES"},
    {"TERM_PROGRAM_VERSION"},
    {"VTE_VERSION"},
    // The application's working folders; the shell's is the one it starts in.
    {"PWD"},
    {"OLDPWD"},
};

}  // namespace kessa::app::views
