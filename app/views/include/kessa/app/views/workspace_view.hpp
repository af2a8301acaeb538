#pragma once
// WorkspaceView: the centre of the main window. One SplitContainer per workspace; only the
// active workspace's container is shown, the others stay alive, hidden, their shells running.
// It follows the stores it shows as they change: the workspace list (containers made and
// dropped), the active workspace (the one shown), the active workspace's panes (its container
// laid out again) and the terminals' font and colour.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <gtkmm/box.h>

#include "kessa/app/controller/configuration.hpp"
#include "kessa/app/controller/stores.hpp"

namespace kessa::app::controller {
class CoreBridge;
}
namespace kessa::app::oversight {
class Services;
}

namespace kessa::app::views {

class SplitContainer;

class WorkspaceView : public Gtk::Box {
public:
    // The workspaces of `stores`, each in a container on the oversight services and their controller.
    WorkspaceView(std::shared_ptr<oversight::Services> services, controller::Stores stores);
    ~WorkspaceView() override;

    // A container for every workspace of the list (not built or shown yet), none for closed
    // ones (their shells end with them); the scrollback provider installed; the active
    // workspace shown.
    void rebuildFromBridge();
    // Hides the shown container and shows the one of `id`, built on its first showing.
    void switchToWorkspace(const std::string& id);
    // The shown workspace's focused pane alone, or the whole layout again.
    void toggleZoomPane();
    // The font (the terminal font size store's size in "font-family") and "terminal-foreground"
    // on every terminal, shown or hidden.
    void applyConfig();
    // What of that the changed keys concern, nothing for other keys: a new family keeps the
    // size. The size itself follows the terminal font size store.
    void applyConfig(const controller::ChangedKeys& changedKeys);
    double currentFontSize() const;  // what the terminals show
    // The audit scan of every container's terminals, shown or hidden: the agents below their
    // shells are read on a worker, the texts scanned on the main loop once they are stored.
    void scanAllTerminalBuffers();
    // The shown workspace's container, none when nothing is shown.
    SplitContainer* activeContainer();
    // Keyboard focus follows the focus ring: the shown workspace's focused panel (its terminal,
    // or a browser's page) takes the keys, now and once more on the next main-loop turn (a click
    // handler may still move focus after the change it caused). A text field keeps them: one
    // outside the panes (a side panel's field) or in the focused panel's own pane (its find bar,
    // its address bar). Run after every change of the shown workspace, of the layout and of the
    // focused panel, and when a panel, bar or dialog that had the keys goes away.
    void focusFocusedPanel();
    // The widget that takes the keys for the focused panel; none when it is not built.
    Gtk::Widget* focusTarget();

    // The containers by workspace id, made and dropped by this view alone; the workspace shown
    // (it may have no container yet).
    const std::unordered_map<std::string, std::unique_ptr<SplitContainer>>& containers() const { return containers_; }
    const std::optional<std::string>& shownWorkspaceId() const { return shownWorkspaceId_; }
    // The workspaces whose containers were built (shown once): the only ones with terminals.
    const std::set<std::string>& builtWorkspaces() const { return built_; }
    // What every container's git button and menu item do.
    void setOnGitDiff(std::function<void()> gitDiff) { onGitDiff_ = std::move(gitDiff); }
    // Runs `work` once a shell of this view has written its first output and the terminal has
    // read it (at once when one has already): the start-up's later work waits for the prompt.
    void whenShellOutputRead(std::function<void()> work);

    static constexpr std::size_t kScrollbackLines = 5000;

private:
    SplitContainer& makeContainer(const std::string& id);
    void dropContainer(const std::string& id);
    void applyFocusRule();
    void applyFontSize();  // the store's size, on every terminal

    const std::shared_ptr<oversight::Services> services_;
    controller::CoreBridge& bridge_;  // its operations
    const controller::Stores stores_;
    // Looked up once per workspace by whatever walks the list: a hash, for thousands of them.
    std::unordered_map<std::string, std::unique_ptr<SplitContainer>> containers_;
    std::set<std::string> built_;
    std::optional<std::string> shownWorkspaceId_;
    std::function<void()> onGitDiff_;
    bool focusRulePending_ = false;
    bool shellOutputRead_ = false;
    std::vector<std::function<void()>> awaitingShellOutput_;

    // Held weakly by the scrollback provider the bridge keeps.
    std::shared_ptr<WorkspaceView*> self_;
};

}  // namespace kessa::app::views
