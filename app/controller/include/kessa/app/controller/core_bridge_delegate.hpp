#pragma once
// CoreBridgeDelegate: what CoreBridge's operations report to the main window controller, after
// they signalled the change on its topic (views listen to those themselves). CoreBridge holds it
// weakly and skips it silently once it is gone. Every call comes on the main thread, after the
// change it reports is complete, so the delegate may read CoreBridge from inside it.
#include <set>
#include <string>

namespace kessa::app::controller {

class CoreBridgeDelegate {
public:
    virtual ~CoreBridgeDelegate() = default;

    // A workspace was selected: the views switch to it.
    virtual void workspaceChanged(const std::string& activeId) = 0;
    // Workspaces were created, reopened or closed, or the queue or a sandbox changed: rebuild
    // the sidebar, the history list and the workspace containers.
    virtual void workspaceListChanged() = 0;
    // A rename, a directory, port or cost change: refresh the sidebar soon (several calls in one
    // main-loop turn make one refresh).
    virtual void sidebarNeedsUpdate() = 0;
    // The configuration map changed, `keys` the ones whose value changed: the window reconfigures
    // what they concern (fonts, colours). None for new plan figures.
    virtual void configChanged(const std::set<std::string>& keys) = 0;
    virtual void notificationReceived(const std::string& workspaceId, const std::string& title,
                                      const std::string& body) = 0;
    virtual void queueEntryCompleted(const std::string& entryId, bool success) = 0;
    // A split, close, reorder or focus move in the active workspace: rebuild its panes.
    virtual void paneLayoutChanged(const std::string& workspaceId) = 0;
};

}  // namespace kessa::app::controller
