/*
 * Holds the texts and keys of the application's commands in one constant table, and the keys that
 * follow the leader in a second one. A command's row is found by using its enumerator as the
 * index, so the order of the rows is part of the contract and is checked while compiling. Nothing
 * here changes at run time: the spans and references handed out stay valid for the whole run, and
 * tooltips are put together from a row on request.
 */
#include "kessa/app/views/key_table.hpp"

#include <array>

namespace kessa::app::views {
namespace {

using K = KeyCommand;

// Close Workspace, Toggle Sidebar, Close Pane and Select All took Ctrl+Alt+Shift: their plain
// letters belong to Close Panel, the leader, Cut and Audit Log (and no common terminal program
// reads Ctrl+Alt+Shift+A). The tab and pane items share ] and [, as they do the same: the help and
// the menu show each key once, on the tab item. Alt+H/J/K/L reach the window only from views that
// leave Alt keys alone (a browser page): a terminal sends them to its program, which may need them.
constexpr std::array<KeyBinding, 38> kTable = {{
    {K::about, "about", "About kessa", "", "", "", ""},
    {K::settings, "show-settings", "Settings\u2026", "<Control><Shift>comma", "Ctrl+Shift+,", "Settings", "Settings"},
    {K::quit, "quit", "Quit kessa", "<Control><Shift>q", "Ctrl+Shift+Q", "", ""},
    {K::newWorkspace, "new-workspace", "New Workspace", "<Control><Shift>t", "Ctrl+Shift+T", "New Workspace",
     "New workspace"},
    {K::renameWorkspace, "rename-workspace", "Rename Workspace", "<Control><Shift>r", "Ctrl+Shift+R",
     "Rename Workspace", ""},
    {K::closeWorkspace, "close-workspace", "Close Workspace", "<Control><Alt><Shift>w", "Ctrl+Alt+Shift+W", "", ""},
    {K::closePanel, "close-panel", "Close Panel", "<Control><Shift>w", "Ctrl+Shift+W", "Close Panel", ""},
    {K::cut, "cut", "Cut", "<Control><Shift>x", "Ctrl+Shift+X", "", ""},
    {K::copy, "copy", "Copy", "<Control><Shift>c", "Ctrl+Shift+C", "", ""},
    {K::paste, "paste", "Paste", "<Control><Shift>v", "Ctrl+Shift+V", "", ""},
    {K::selectAll, "select-all", "Select All", "<Control><Alt><Shift>a", "Ctrl+Alt+Shift+A", "", ""},
    {K::toggleSidebar, "toggle-sidebar", "Toggle Sidebar", "<Control><Alt><Shift>b", "Ctrl+Alt+Shift+B",
     "Toggle Sidebar", "Collapse sidebar"},
    {K::splitRight, "split-right", "Split Right", "<Control><Shift>d", "Ctrl+Shift+D", "Split Right", "Split Right"},
    {K::splitDown, "split-down", "Split Down", "<Control><Shift>e", "Ctrl+Shift+E", "Split Down", "Split Down"},
    {K::zoomIn, "zoom-in", "Zoom In", "<Control><Shift>equal", "Ctrl+Shift+=", "Zoom In", ""},
    {K::zoomOut, "zoom-out", "Zoom Out", "<Control><Shift>minus", "Ctrl+Shift+-", "Zoom Out", ""},
    {K::resetZoom, "reset-zoom", "Reset Zoom", "<Control><Shift>0", "Ctrl+Shift+0", "Reset Zoom", ""},
    {K::toggleZoomPane, "toggle-zoom-pane", "Toggle Pane Zoom", "<Control><Shift>z", "Ctrl+Shift+Z",
     "Toggle Pane Zoom", ""},
    {K::nextPanelTab, "next-panel-tab", "Next Panel Tab", "<Control><Shift>bracketright", "Ctrl+Shift+]",
     "Next Panel Tab / Next Pane", ""},
    {K::previousPanelTab, "previous-panel-tab", "Previous Panel Tab", "<Control><Shift>bracketleft", "Ctrl+Shift+[",
     "Previous Panel Tab / Previous Pane", ""},
    {K::nextPane, "next-pane", "Next Pane", "<Control><Shift>bracketright", "Ctrl+Shift+]", "", ""},
    {K::previousPane, "previous-pane", "Previous Pane", "<Control><Shift>bracketleft", "Ctrl+Shift+[", "", ""},
    {K::showNotifications, "show-notifications", "Notifications", "<Control><Shift>i", "Ctrl+Shift+I",
     "Notifications", ""},
    {K::showAuditLog, "show-audit-log", "Audit Log", "<Control><Shift>a", "Ctrl+Shift+A", "Audit Log", ""},
    {K::showTokenUsage, "show-token-usage", "CC Token Usage", "<Control><Shift>u", "Ctrl+Shift+U", "CC Token Usage",
     "Token usage"},
    {K::showAgentQueue, "show-agent-queue", "Agent Queue", "<Control><Shift>p", "Ctrl+Shift+P", "Agent Queue", ""},
    {K::showSandbox, "show-sandbox", "Sandbox", "<Control><Shift>s", "Ctrl+Shift+S", "Sandbox", ""},
    {K::showGitDiff, "show-git-diff", "Git Diff", "<Control><Shift>g", "Ctrl+Shift+G", "Git Diff", "Git Diff"},
    {K::showPlans, "show-plans", "Processed", "<Control><Shift>l", "Ctrl+Shift+L", "Processed Tasks", ""},
    {K::findInTerminal, "find-in-terminal", "Find in Terminal", "<Control><Shift>f", "Ctrl+Shift+F",
     "Find in Terminal", "Find"},
    {K::toggleFullScreen, "toggle-full-screen", "Enter Full Screen", "F11", "F11", "", ""},
    {K::minimize, "minimize", "Minimize", "<Control><Shift>m", "Ctrl+Shift+M", "", ""},
    {K::zoomWindow, "zoom-window", "Zoom", "", "", "", ""},
    {K::showHelp, "show-help", "kessa Help", "F1", "F1", "Help (this panel)", "Help"},
    {K::leader, "", "", "<Control><Shift>b", "Ctrl+Shift+B", "", ""},
    {K::focusPane, "", "", "", "Alt+H/J/K/L", "Focus pane, outside a terminal (left/down/up/right)", ""},
    {K::closePane, "close-pane", "", "<Control><Alt><Shift>x", "Ctrl+Alt+Shift+X", "", "Close Pane"},
    {K::screenshot, "", "", "", "", "", "Screenshot"},
}};

// Compares each row's command with its position: about must be 0, settings 1, quit 2, and so on.
// It walks the rows and not the enumerators, so a new enumerator at the end needs its row added by
// hand, together with a larger array size.
constexpr bool inEnumOrder() {
    for (std::size_t i = 0; i < kTable.size(); ++i)
        if (static_cast<std::size_t>(kTable[i].command) != i) return false;
    return true;
}
// A swapped, missing or misplaced row stops the build. Without this check keyBinding would quietly
// return the keys and texts of another command.
static_assert(inEnumOrder(), "a command's row sits at its enumerator's value");

// These commands have an enumeration of their own, apart from KeyCommand, and no order check,
// since they are not looked up by index. The last row stands for nine keys at once, so its text
// "1-9" is for reading and cannot be compared with a single typed key. The array size must follow
// the number of rows, or an empty row is left at the end.
constexpr std::array<LeaderKey, 6> kLeaderKeys = {{
    {"c", LeaderCommand::newWorkspace, "New workspace"},
    {"n", LeaderCommand::nextWorkspace, "Next workspace"},
    {"p", LeaderCommand::previousWorkspace, "Previous workspace"},
    {"x", LeaderCommand::closePane, "Close current pane"},
    {",", LeaderCommand::renameWorkspace, "Rename workspace"},
    {"1-9", LeaderCommand::selectByNumber, "Jump to workspace by number"},
}};

}  // namespace

// A view of the table in enumerator order, without a copy. Several rows have empty texts, so a
// caller must test a field before using it. A key can also stand in two rows: Ctrl+Shift+] belongs
// to the next tab and the next pane, and a search from the front meets the tab first.
std::span<const KeyBinding> keyTable() { return kTable; }

// Indexes without a bounds check, so the command must be an enumerator that has a row. The
// reference points into the constant table and may be kept.
const KeyBinding& keyBinding(KeyCommand command) { return kTable[static_cast<std::size_t>(command)]; }

// Prefers the tooltip and falls back on the title: newWorkspace gives "New workspace
// (Ctrl+Shift+T)", while cut has no tooltip and gives "Cut (Ctrl+Shift+X)".
std::string keyTooltip(KeyCommand command) {
    const KeyBinding& row = keyBinding(command);
    std::string text(row.tooltip.empty() ? row.title : row.tooltip);
    // A command without a key gets no empty brackets: screenshot gives just "Screenshot".
    if (!row.keyText.empty()) text += " (" + std::string(row.keyText) + ")";
    return text;
}

// In the order of the table, for a caller that lists the keys; like keyTable it copies nothing.
std::span<const LeaderKey> leaderKeys() { return kLeaderKeys; }

}  // namespace kessa::app::views
