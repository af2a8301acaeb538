/*
 * Lists notifications in a scrolling list, with buttons to mark them read or clear them. The path
 * is one way: reload copies the store's list, resets the model to its length, and bindRow fills a
 * row widget from the copy at a given position. The buttons change the data through the bridge and
 * then reload. An empty list is replaced by a placeholder.
 */
#include "kessa/app/panels/notification_panel.hpp"

#include <array>

#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/notifications.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/view_factories.hpp"

namespace kessa::app::panels {
namespace {

using PanelKit::Tone;
namespace Kit = PanelKit;

constexpr int kRowHeight = 64;

// The title's inset: room for the unread dot, or none.
constexpr int kUnreadInset = 16;
// The difference to the unread inset is the gap beside the dot: it covers 4 to 12 pixels from the
// left edge, so an unread title starting at 16 clears it by 4.
constexpr int kReadInset = 12;

}  // namespace

// The value serves directly as the index, without a check, so a new urgency needs its entry here
// at the matching place. The table is static, so the returned reference stays valid.
const NotificationPanel::UrgencyLook& NotificationPanel::urgencyLook(NotifyUrgencyDTO urgency) {
    // In the order of the urgency enumeration.
    static constexpr std::array<UrgencyLook, 3> looks{{
        {"LOW", "kessa-urgency-low"},
        {"NORMAL", "kessa-urgency-normal"},
        {"CRITICAL", "kessa-urgency-critical"},
    }};
    return looks[static_cast<std::size_t>(urgency)];
}

// One row, built once and bound to a notification's position as the list scrolls: the text
// block, with the unread dot laid over its top-left corner.
class NotificationPanel::Row : public Gtk::Overlay {
public:
    // Creates the widgets without any content, as no notification is known yet; texts, badge
    // colour and insets come from bindRow.
    Row() {
        set_name("notification-row");
        set_overflow(Gtk::Overflow::HIDDEN);
        text = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
        text->set_margin_top(6);
        text->set_margin_end(8);
        auto* head = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
        title = Kit::makeLabel("", 13, Tone::primaryText);
        title->set_ellipsize(Pango::EllipsizeMode::END);
        title->set_hexpand(true);
        title->set_xalign(0);
        head->append(*title);
        badge = Gtk::make_managed<Gtk::Label>();
        views::setFont(*badge, views::interfaceFont(9));
        badge->add_css_class("kessa-severity-badge");
        badge->set_justify(Gtk::Justification::CENTER);
        badge->set_valign(Gtk::Align::CENTER);
        head->append(*badge);
        text->append(*head);
        body = Kit::makeLabel("", 11, Tone::secondaryText);
        body->set_ellipsize(Pango::EllipsizeMode::END);
        body->set_xalign(0);
        body->set_margin_top(2);
        text->append(*body);
        time = Kit::makeLabel("", 10, Tone::tertiaryText);
        time->set_margin_top(2);
        text->append(*time);
        set_child(*text);

        dot = Gtk::make_managed<Gtk::Box>();
        dot->add_css_class("kessa-unread-dot");
        dot->set_size_request(8, 8);
        dot->set_halign(Gtk::Align::START);
        dot->set_valign(Gtk::Align::START);
        dot->set_margin_start(4);
        dot->set_margin_top(8);
        // An overlay child takes no room in the layout, so the text block has to be moved aside by
        // its own margin.
        add_overlay(*dot);
    }

    Gtk::Box* text = nullptr;
    Gtk::Label* title = nullptr;
    Gtk::Label* badge = nullptr;
    Gtk::Label* body = nullptr;
    Gtk::Label* time = nullptr;
    Gtk::Box* dot = nullptr;
};

NotificationPanel::NotificationPanel(const PanelContext& context)
    : Gtk::Box(Gtk::Orientation::VERTICAL), bridge_(context.bridge), notificationStore_(context.stores.notifications) {
    setupViews();
    // Shows what the store already holds, since the signals connected below report later changes
    // only.
    reload();
    changes_.listen(notificationStore_.signalReceived());
    changes_.listen(notificationStore_.signalChanged());
}

NotificationPanel::~NotificationPanel() = default;

void NotificationPanel::setupViews() {
    auto* header = Kit::startPanel(*this, "Notifications");
    header->set_size_request(-1, 44);
    header->append(*views::ViewFactories::makeSpacer());
    markAllReadButton_ = Kit::makeHeaderButton("Mark All Read");
    markAllReadButton_->signal_clicked().connect([this] { markAllReadClicked(); });
    header->append(*markAllReadButton_);
    clearButton_ = Kit::makeHeaderButton("Clear");
    clearButton_->signal_clicked().connect([this] { clearClicked(); });
    header->append(*clearButton_);

    // The placeholder and the list are both added here, and reload makes exactly one of them
    // visible.
    emptyBox_ = views::ViewFactories::makeEmptyState("bell.slash", "No notifications",
                                                    "Notifications from workspace agents will appear here", 140);
    append(*emptyBox_);
    model_ = IndexListModel::create();
    list_ = Gtk::make_managed<RowList>(
        model_, kRowHeight, [] { return Gtk::make_managed<Row>(); },
        [this](Gtk::Widget& row, guint position) { bindRow(static_cast<Row&>(row), position); });
    append(*list_);
}

// Works on a copy so that positions handed to bindRow keep their meaning even if the store changes
// before the next reload. The copy must be complete before the model is reset, because rows are
// bound from it.
void NotificationPanel::reload() {
    changes_.refreshed();
    const auto& held = notificationStore_.list();
    notifications_.assign(held.begin(), held.end());
    model_->reset(static_cast<guint>(notifications_.size()));
    emptyBox_->set_visible(notifications_.empty());
    list_->set_visible(!notifications_.empty());
}

// Sets both the read and the unread look in full, because the widget may have shown another
// notification before. A position beyond the copy is ignored.
void NotificationPanel::bindRow(Row& row, std::size_t position) {
    if (position >= notifications_.size()) return;
    const NotificationInfoDTO& n = notifications_[position];
    row.title->set_text(n.title);
    views::setFont(*row.title, n.read ? views::interfaceFont(13) : views::systemFont(13, Pango::Weight::BOLD));
    row.body->set_text(n.body);
    row.time->set_text(n.timestamp);
    const UrgencyLook& look = urgencyLook(n.urgency);
    row.badge->set_text(" " + std::string(look.word) + " ");
    // A reused row may still carry the class of its former urgency. Without removing it first, two
    // badge styles would apply at once.
    for (auto urgency : {NotifyUrgencyDTO::low, NotifyUrgencyDTO::normal, NotifyUrgencyDTO::critical})
        row.badge->remove_css_class(std::string(urgencyLook(urgency).css));
    row.badge->add_css_class(std::string(look.css));
    row.dot->set_visible(!n.read);
    // Follows the dot's visibility set just above: 16 pixels when the dot is shown, 12 when it is
    // not.
    row.text->set_margin_start(n.read ? kReadInset : kUnreadInset);
}

// Reloads directly after the change, so the click shows its effect without depending on the
// store's signals.
void NotificationPanel::markAllReadClicked() {
    bridge_.markAllNotificationsRead();
    reload();
}

// After the reload the copy mirrors the store again; if nothing is left in it, the placeholder
// takes the list's place.
void NotificationPanel::clearClicked() {
    bridge_.clearNotifications();
    reload();
}

}  // namespace kessa::app::panels
