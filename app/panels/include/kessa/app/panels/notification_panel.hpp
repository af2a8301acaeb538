#pragma once
// NotificationPanel ("Notifications"): the controller's notifications, newest first, as 64-pixel
// rows (title bold with a dot while unread, body, time as stored, urgency badge), with "Mark All
// Read" and "Clear" in the header and "No notifications" when there are none.
#include <memory>
#include <string_view>
#include <vector>

#include <gtkmm/box.h>

#include "kessa/app/controller/records.hpp"
#include "kessa/app/panels/panel_kit.hpp"
#include "kessa/app/panels/panel_table.hpp"
#include "kessa/app/panels/reloadable_panel.hpp"
#include "kessa/app/views/topic_refresh.hpp"
#include "kessa/app/panels/row_list.hpp"

namespace Gtk {
class Button;
}  // namespace Gtk

namespace kessa::app::controller {
class Notifications;
}

namespace kessa::app::panels {

using controller::NotificationInfoDTO;
using controller::NotifyUrgencyDTO;

class NotificationPanel : public Gtk::Box, public ReloadablePanel {
public:
    explicit NotificationPanel(const PanelContext& context);
    ~NotificationPanel() override;

    void reload() override;
    // How many times the panel re-read what it shows, for whatever reason.
    int reloads() const { return changes_.refreshes(); }
    void markAllReadClicked();
    void clearClicked();

    // The badge of an urgency: its word and the style class that colours its background.
    struct UrgencyLook {
        std::string_view word;
        std::string_view css;
    };
    static const UrgencyLook& urgencyLook(NotifyUrgencyDTO urgency);

    // Read by tests as the user sees them.
    const std::vector<NotificationInfoDTO>& notifications() const { return notifications_; }
    Gtk::Widget& emptyBox() { return *emptyBox_; }
    Gtk::Button& markAllReadButton() { return *markAllReadButton_; }
    Gtk::Button& clearButton() { return *clearButton_; }
    RowList& list() { return *list_; }

private:
    class Row;
    void setupViews();
    void bindRow(Row& row, std::size_t position);

    controller::CoreBridge& bridge_;  // its operations
    const controller::Notifications& notificationStore_;
    std::vector<NotificationInfoDTO> notifications_;
    Glib::RefPtr<IndexListModel> model_;
    RowList* list_ = nullptr;
    Gtk::Widget* emptyBox_ = nullptr;
    Gtk::Button* markAllReadButton_ = nullptr;
    Gtk::Button* clearButton_ = nullptr;
    // Reloads once after the topics the panel shows changed (when hidden: once it is shown).
    views::TopicRefresh changes_{*this, [this] { reloadBySelf(); }};
};

}  // namespace kessa::app::panels
