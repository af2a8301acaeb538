// The browser group: open, drive and capture browser panels.
#include "commands/groups.hpp"

namespace kessa::cli::commands {
namespace {

// positional() uses the id as the params key too, so changing "panel_id" here changes the request
// of each command that lists this argument.
constexpr Arg kPanelId = positional("panel_id", "PANEL_ID", "Panel ID");
constexpr Arg kSelector = positional("selector", "SELECTOR", "CSS selector of the element");

// Without -w the request still carries "workspace_id" as null, because the option is not marked
// only_when_given().
constexpr Arg kOpen[] = {
    positional("url", "URL", "URL to open"),
    option("workspace_id", 'w', "workspace-id", "WORKSPACE_ID", "Target workspace ID"),
};
constexpr Arg kNavigate[] = {kPanelId, positional("url", "URL", "URL to navigate to")};
constexpr Arg kEvalJs[] = {kPanelId, positional("script", "SCRIPT", "JavaScript code to execute")};
constexpr Arg kPanelOnly[] = {kPanelId};
constexpr Arg kClick[] = {kPanelId, kSelector};
constexpr Arg kTypeText[] = {kPanelId, kSelector, positional("text", "TEXT", "Text to type")};
// Here an absent panel_id is left out of the params altogether, while the flag is sent either way:
// a bare `screenshot` sends just full_page as false.
constexpr Arg kScreenshot[] = {
    option("panel_id", 'p', "panel-id", "PANEL_ID", "Panel ID (uses focused browser if omitted)").only_when_given(),
    flag("full_page", "full-page", "Capture full document instead of visible viewport"),
};

// No row names a runner, so each command goes through run_standard and its reply is printed, the
// screenshot included.
constexpr Command kCommands[] = {
    {"open", "Open a URL in a new browser panel", Method::BrowserOpen, kOpen},
    {"navigate", "Navigate an existing browser panel to a URL", Method::BrowserNavigate, kNavigate},
    {"eval-js", "Execute JavaScript in a browser panel", Method::BrowserEvalJs, kEvalJs},
    {"get-accessibility-tree", "Get the accessibility tree of a browser panel", Method::BrowserGetAccessibilityTree,
     kPanelOnly},
    {"click", "Click an element in a browser panel", Method::BrowserClickElement, kClick},
    {"type-text", "Type text into an element in a browser panel", Method::BrowserTypeText, kTypeText},
    {"screenshot", "Take a screenshot of a browser panel (returns base64 PNG)", Method::BrowserScreenshot, kScreenshot},
};

}  // namespace

const Group kBrowser{"browser", "Browser control", kCommands};

}  // namespace kessa::cli::commands
