#pragma once
// Every command that has a key, a menu item or a tooltip naming its key, written once: the menu,
// the accelerators, the help panel and the tooltips of the sidebar, the pane tab bar, the header
// bar and the status bar all read this table. Application shortcuts use Ctrl+Shift, so that plain
// Ctrl and Alt keys stay with the terminal.
#include <span>
#include <string>
#include <string_view>

namespace kessa::app::views {

enum class KeyCommand {
    about,
    settings,
    quit,
    newWorkspace,
    renameWorkspace,
    closeWorkspace,
    closePanel,
    cut,
    copy,
    paste,
    selectAll,
    toggleSidebar,
    splitRight,
    splitDown,
    zoomIn,
    zoomOut,
    resetZoom,
    toggleZoomPane,
    nextPanelTab,
    previousPanelTab,
    nextPane,
    previousPane,
    showNotifications,
    showAuditLog,
    showTokenUsage,
    showAgentQueue,
    showSandbox,
    showGitDiff,
    showPlans,
    findInTerminal,
    toggleFullScreen,
    minimize,
    zoomWindow,
    showHelp,
    leader,
    focusPane,
    closePane,
    screenshot,
};

struct KeyBinding {
    KeyCommand command;
    std::string_view action;   // the window's action ("win." + action); empty: none
    std::string_view title;    // the menu item's title; empty: not in the menu
    std::string_view accel;    // GTK accelerator; empty: none (or handled by the key routing)
    std::string_view keyText;  // the key as people read it; empty: none
    std::string_view help;     // its line in the help panel; empty: not listed
    std::string_view tooltip;  // the words of a tooltip that names the key; empty: none
};

// In the menu's order, then the commands outside the menu.
std::span<const KeyBinding> keyTable();
const KeyBinding& keyBinding(KeyCommand command);

// "Split Right (Ctrl+Shift+D)"; the bare words when the command has no key.
std::string keyTooltip(KeyCommand command);

// The commands that follow the leader chord.
enum class LeaderCommand { newWorkspace, nextWorkspace, previousWorkspace, closePane, renameWorkspace, selectByNumber };

struct LeaderKey {
    std::string_view key;  // what is typed after the chord; "1-9" stands for the nine digits
    LeaderCommand command;
    std::string_view help;
};

std::span<const LeaderKey> leaderKeys();

}  // namespace kessa::app::views
