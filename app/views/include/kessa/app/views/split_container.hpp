#pragma once
// SplitContainer: one workspace's panes. It owns every panel's views by panel id and hands the
// same view back on every rebuild, so a terminal's shell and a browser's page survive any
// change of the layout. It also serves its terminals: the directory poll, the audit scan of the
// text they show, scrollback for the session file, font and colour, screenshots, the find bar.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtkmm/box.h>
#include <sigc++/connection.h>

#include "kessa/app/views/terminal_view.hpp"

#include "kessa/app/controller/stores.hpp"
#include "kessa/app/oversight/agent_detection.hpp"

namespace kessa::app::controller {
class Configuration;
class CoreBridge;
struct PanelInfoDTO;
class SandboxPolicies;
class SplitNode;
class WorkspaceStore;
}  // namespace kessa::app::controller
namespace kessa::app::oversight {
class Services;
}

namespace kessa::app::views {

class TerminalWrapperView;
class TerminalProcessDelegate;
class TerminalContextMenuHandler;
class BrowserPane;
class BrowserOmnibarBridge;
class SplitView;

// Everything a container keeps for one panel: a terminal's four parts, or a browser and the link
// between it and its current omnibar.
struct PanelViews {
    PanelViews();
    ~PanelViews();
    PanelViews(PanelViews&&) noexcept;
    PanelViews& operator=(PanelViews&&) noexcept;

    std::shared_ptr<KessaTerminalView> terminalView;
    std::unique_ptr<TerminalWrapperView> terminalWrapper;
    std::shared_ptr<TerminalProcessDelegate> terminalDelegate;
    std::shared_ptr<TerminalContextMenuHandler> contextMenuHandler;
    std::unique_ptr<BrowserPane> browserView;
    std::shared_ptr<BrowserOmnibarBridge> omnibarBridge;
    // Whether the terminal's process is the sandbox's launcher, the shell its child.
    bool confinedShell = false;

    // The terminal's text as the session save last read it, kept while the terminal's contents
    // stamp and the limits it was read with stay the same: most terminals are idle between two
    // saves, and reading one costs milliseconds.
    struct SavedText {
        KessaTerminalView::ContentsStamp stamp;
        std::size_t maxLines = 0, maxBytes = 0;
        std::optional<std::string> text;
    };
    mutable std::optional<SavedText> savedText;
};

class SplitContainer : public Gtk::Box {
public:
    // Shows workspace `workspaceId` of the workspaces store, its terminals configured by the
    // configuration and confined by the sandbox policies; what the user does goes to the
    // controller of `services`, and the terminals' reports to the oversight services.
    SplitContainer(std::shared_ptr<oversight::Services> services, const controller::Stores& stores,
                   std::string workspaceId);
    ~SplitContainer() override;

    // The panel's terminal pane: made once, with its shell started on the next turn of the main
    // loop in `cwd` (none: the home folder); later calls take the same wrapper out of wherever it
    // is and give it back.
    Gtk::Widget& buildTerminalView(const std::string& panelId, const std::optional<std::string>& cwd);

    // A new omnibar over the panel's browser (made once, from the panel's location, then taken
    // out of wherever it is and reused), the two kept in step through a new bridge.
    Gtk::Widget& buildBrowserContent(const controller::PanelInfoDTO& panel);

    // The views kept for a panel; none for an unknown id.
    PanelViews* panelViews(const std::string& panelId);

    // Lays the panes out anew from the workspace's tree, reusing every panel's views; drops the
    // views of panels that left it, gives the window's focus widget back, moves the ring and
    // tells `onRebuilt` (which hands the keys to the focused panel).
    // With `isZoomed`, only the focused panel's pane is shown, filling the container.
    void rebuild();
    // Ends the shells of panels no longer in the tree and forgets all they had here.
    void pruneViews();
    // Ends every terminal's shell and makes each terminal anew, its shell started under the policy
    // in force now; the layout and the browsers stay as they are. A container not built yet has
    // nothing running: its terminals start when it is built.
    void restartShells();
    // The ring goes round the focused panel's pane, when there are two or more panes.
    void updateFocusRing();

    // Shows or hides the find bar of the focused panel's terminal.
    void toggleFindInTerminal();
    // A PNG of the focused panel in the temporary folder, its path put on the clipboard.
    void takeScreenshot();
    // The audit scan of the rows each terminal shows, and the agent running in each.
    void scanTerminalBuffers();
    // The scan's two halves: the running terminals whose agents it looks up, and the scan of the
    // shown text with the agents as they are stored.
    std::vector<oversight::TerminalProcesses> terminalShells() const;
    void scanTerminalText();
    // The last `maxLines` lines of the panel's terminal buffer, without trailing blanks, and of
    // them no more than the last `maxBytes` (whole lines where it can); none without a terminal
    // or text. Only the rows that can make up that end are read, and only when the terminal's
    // contents changed since the last call.
    static constexpr std::size_t kScrollbackBytes = std::size_t{1} << 20;
    std::optional<std::string> getScrollbackText(const std::string& panelId, std::size_t maxLines,
                                                 std::size_t maxBytes = kScrollbackBytes) const;
    // Process ids of the running shells.
    std::vector<std::int32_t> shellPids() const;
    // The font "font-family" at `size`, on every terminal, shown or not.
    void applyFontSize(double size);
    // "terminal-foreground" on every terminal.
    void applyForegroundColor();

    const std::shared_ptr<oversight::Services> services;
    controller::CoreBridge& bridge;  // its operations
    const controller::WorkspaceStore& workspaces;
    const controller::Configuration& configuration;
    const controller::TerminalFontSize& terminalFontSize;  // a new terminal's size
    const controller::SandboxPolicies& sandboxPolicies;
    const std::string workspaceId;

    std::map<std::string, PanelViews> panels;  // by panel id

    std::map<std::string, Gtk::Widget*> paneContainers;  // first panel id -> its pane, this layout's
    std::map<std::string, std::uint64_t> lastScannedRow;  // panel id -> hash of the text last scanned
    std::map<std::string, std::set<std::string>> reportedFindings;  // panel id -> finding keys recorded
    bool isZoomed = false;
    std::optional<std::string> zoomedPaneId;  // the panel shown alone while zoomed
    std::optional<std::string> focusRingPanelId;
    bool isBuilt = false;

    std::function<void()> onGitDiff;  // set by the workspace view
    std::function<void()> onRebuilt;  // set by the workspace view: after every rebuild
    // Set by the workspace view: a started shell's first output has been read (once per shell).
    std::function<void()> onShellOutput;

    static constexpr unsigned kCwdPollSeconds = 4;
    // Whether the directory poll's timer runs: only while this workspace is the active one.
    bool pollsDirectories() const { return cwdPollTimer_.connected(); }

private:
    struct Launch;
    void startShell(const std::string& panelId, const Launch& launch);
    Gtk::Widget& buildFromNode(const controller::SplitNode& node);
    Gtk::Widget& buildSplitView(bool isVertical, Gtk::Widget& first, Gtk::Widget& second, double dividerPosition);
    Gtk::Widget& buildPaneView(const std::vector<controller::PanelInfoDTO>& panels);
    Gtk::Widget& buildPanelContent(const controller::PanelInfoDTO& panel);
    void dropLayout();
    void splitRight();
    void splitDown();
    void closeFocusedPane();
    void followActiveWorkspace();  // the directory poll's timer on or off
    void pollAllTerminalCwds();
    // Clipboard, log line ("WHAT saved to PATH") and the alert.
    void copyAndShowScreenshotAlert(const std::string& path, std::string_view what = "screenshot");

    // The splits and panes of the current layout. Owned here, not by GTK: each takes its children
    // out before GTK finalizes it, which a managed widget of our own type could not.
    std::vector<std::unique_ptr<Gtk::Widget>> layout_;
    sigc::connection cwdPollTimer_;
    // Held weakly by the directory lookups on workers: a result for a dropped container is dropped.
    std::shared_ptr<SplitContainer*> self_;
};

}  // namespace kessa::app::views
