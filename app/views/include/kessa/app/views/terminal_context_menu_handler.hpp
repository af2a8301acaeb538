#pragma once
// TerminalContextMenuHandler: the terminal's menu ("Copy", "Paste", "Take Screenshot",
// "Git Diff", "Find in Terminal") and what each entry does. The terminal is held weakly.
#include <functional>
#include <memory>

namespace Gtk {
class PopoverMenu;
}

namespace kessa::app::views {

class KessaTerminalView;

class TerminalContextMenuHandler : public std::enable_shared_from_this<TerminalContextMenuHandler> {
public:
    std::weak_ptr<KessaTerminalView> terminalView;
    std::function<void()> onScreenshot;
    std::function<void()> onGitDiff;
    std::function<void()> onFind;

    // Builds the menu with its actions and makes it the terminal's menu.
    void installMenu(KessaTerminalView& terminal);

    void copyClicked();
    void pasteClicked();  // VTE's paste: bracketed, with control characters made harmless
    void screenshotClicked();
    void gitDiffClicked();
    void findClicked();
};

}  // namespace kessa::app::views
