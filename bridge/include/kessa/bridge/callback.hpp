#pragma once
// UiCallback: how the facade reports changes. Methods are called synchronously, on the thread of
// the operation that made the change (for a control-socket request, the facade server's own
// thread, never the user-interface thread), while the facade's lock is held. An implementation
// therefore hands the news to its own loop (a Glib::Dispatcher, g_idle_add) and returns at once;
// it must not call the facade (the lock is not reentrant) nor touch widgets. The method order
// is the slot order of the C interface's callback table.
#include <string>

namespace kessa::bridge {

class UiCallback {
public:
    virtual ~UiCallback() = default;

    virtual void workspace_changed(const std::string& active_id) = 0;
    virtual void workspace_list_changed() = 0;
    virtual void notification_received(const std::string& workspace_id, const std::string& title,
                                       const std::string& body) = 0;
    virtual void agent_status_changed(const std::string& status, bool active) = 0;
    virtual void queue_entry_completed(const std::string& entry_id, bool success) = 0;
    virtual void pane_layout_changed(const std::string& workspace_id) = 0;
    virtual void config_changed() = 0;
};

}  // namespace kessa::bridge
