#pragma once
// WorkspaceHost: the centre of the main window, one split container per workspace with the
// active one shown. It lays a workspace's pane tree out as nested dividers of terminal panes and
// keeps every pane's view across rebuilds. It offers what the window and its controller ask of
// the workspace view, so that the full workspace view can take its place unchanged.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>

namespace kessa::app::controller {
class CoreBridge;
class SplitNode;
}  // namespace kessa::app::controller
namespace kessa::app::views {
class SplitContainer;
}

namespace kessa::app::shell {

class WorkspaceHost : public Gtk::Box {
public:
    explicit WorkspaceHost(std::shared_ptr<controller::CoreBridge> bridge);
    ~WorkspaceHost() override;

    // Shows the workspace's container, building it when it has none.
    void switchToWorkspace(const std::string& id);
    // One container per workspace of the bridge (those of closed workspaces dropped), each laid
    // out anew from its tree; the active workspace shown.
    void rebuildFromBridge();
    // Lays the container out anew from its workspace's tree; panes no longer in it are dropped
    // and their shells ended.
    void rebuild(views::SplitContainer& container);
    // Terminal font size and colours from the configuration ("font-size").
    void applyConfig();
    void applyFontSize(views::SplitContainer& container, double size);
    // The agent running in each terminal, for the sidebar and the status bar.
    void scanAllTerminalBuffers();
    // Process ids of the container's running shells.
    std::vector<std::int32_t> shellPids(const views::SplitContainer& container) const;

    std::optional<std::string> activeWorkspaceId;
    std::map<std::string, std::unique_ptr<views::SplitContainer>> containers;
    double currentFontSize = 14;
    std::function<void()> onGitDiff;

private:
    views::SplitContainer& containerFor(const std::string& id);
    Gtk::Widget* layOut(views::SplitContainer& container, const controller::SplitNode& node);

    std::shared_ptr<controller::CoreBridge> bridge_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // held weakly by the scrollback provider
};

}  // namespace kessa::app::shell
