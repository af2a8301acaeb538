#pragma once
// What the main window shows in its sidebar slot: for now a plain list of the workspaces' titles
// (the active one in bold) with their listening ports, with the operations and callbacks the window and its controller use
// of the full sidebar, which replaces it here.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <gtkmm/box.h>

namespace kessa::app::controller {
class CoreBridge;
}

namespace kessa::app::shell {

class SidebarList : public Gtk::Box {
public:
    explicit SidebarList(std::shared_ptr<controller::CoreBridge> bridge);

    void reloadWorkspaces();
    void reloadHistory() {}
    void updateActiveWorkspace(const std::string& id);
    void setCollapsed(bool collapsed);
    bool collapsed() const { return collapsed_; }

    std::function<void()> onToggleSidebar;
    std::function<void(std::uint16_t port, bool shift)> onPortClick;
    std::function<void(const std::string& workspaceId)> onForceRebuildWorkspace;

private:
    std::shared_ptr<controller::CoreBridge> bridge_;
    bool collapsed_ = false;
};

using SidebarView = SidebarList;

}  // namespace kessa::app::shell
