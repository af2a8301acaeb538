#pragma once
// AgentQueuePanel: the agent task queue as a list of rows (status badge, meta line, the buttons
// that fit the status), a field to submit a task, "Process Next"/"Process All" through the queue
// runner the shell hands over, the queue sandbox's switches, and the pause and hint banners.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtkmm/box.h>
#include <sigc++/connection.h>

#include "kessa/app/controller/records.hpp"
#include "kessa/app/panels/panel_kit.hpp"
#include "kessa/app/panels/panel_table.hpp"
#include "kessa/app/panels/reloadable_panel.hpp"
#include "kessa/app/views/topic_refresh.hpp"
#include "kessa/app/panels/row_list.hpp"

namespace Gtk {
class Button;
class DropDown;
class Entry;
class Label;
class Switch;
}  // namespace Gtk

namespace kessa::app::controller {
class AgentQueue;
class SandboxPolicies;
}  // namespace kessa::app::controller

namespace kessa::app::panels {

using controller::QueueEntryInfoDTO;
using controller::QueueEntryStatusDTO;

class AgentQueuePanel : public Gtk::Box, public ReloadablePanel {
public:
    explicit AgentQueuePanel(const PanelContext& context);
    ~AgentQueuePanel() override;

    void reload() override;
    // How many times the panel re-read what it shows, for whatever reason.
    int reloads() const { return changes_.refreshes(); }

    // The panel's actions; row actions take the row's position in `entries`.
    void toggleSubmitBar();
    void submitClicked();
    void cancelEntry(std::size_t position);
    void dismissEntry(std::size_t position);
    void retryEntry(std::size_t position);
    void processNextClicked();
    void processAllClicked();
    void sandboxToggled();
    void sandboxEnforcementChanged();
    void sandboxNetworkToggled();

    // How a status shows: its badge word, colour, tint and the row's buttons, left to right.
    struct StatusLook {
        std::string_view word;
        PanelKit::Tone color;
        bool tinted;
        std::vector<std::string_view> buttons;
    };
    static const StatusLook& statusLook(QueueEntryStatusDTO status);
    // The header's counts ("2 queued, 1 running", "No tasks", ...).
    static std::string headerText(const std::vector<QueueEntryInfoDTO>& entries);
    // "P<priority> · <time> · <model>" with the model shortened.
    static std::string metaLine(const QueueEntryInfoDTO& entry);
    static std::string shortModelName(std::string_view model);
    // The local time of day "HH:mm:ss" of ISO-8601 text; else its last 8 characters.
    static std::string formatTime(std::string_view text);

    // Read by tests as the user sees them.
    const std::vector<QueueEntryInfoDTO>& entries() const { return entries_; }
    Gtk::Label& statusLabel() { return *statusLabel_; }
    Gtk::Entry& submitField() { return *submitField_; }
    Gtk::Box& submitRow() { return *submitRow_; }
    Gtk::Widget& pauseBanner() { return *pauseBanner_; }
    Gtk::Widget& hintBanner() { return *hintBanner_; }
    Gtk::Widget& emptyBox() { return *emptyBox_; }
    Gtk::Widget& processBar() { return *processBar_; }
    Gtk::Widget& processDivider() { return *processDivider_; }
    Gtk::Button& processNextButton() { return *processNextButton_; }
    Gtk::Button& processAllButton() { return *processAllButton_; }
    Gtk::Switch& sandboxSwitch() { return *sandboxSwitch_; }
    Gtk::DropDown& sandboxEnforcementPopup() { return *sandboxEnforcementPopup_; }
    Gtk::Switch& sandboxNetworkSwitch() { return *sandboxNetworkSwitch_; }
    RowList& list() { return *list_; }

private:
    class Row;
    void setupViews();
    Gtk::Widget* makeSandboxBox();
    Gtk::Widget* makePauseBanner();
    Gtk::Widget* makeHintBanner();
    void updateSandboxControls();
    void bindRow(Row& row, std::size_t position);
    // Runs a row action on the entry still at `position`, then reloads.
    template <class Operation>
    void onEntry(std::size_t position, Operation operation);

    controller::CoreBridge& bridge_;  // its operations
    const std::shared_ptr<oversight::QueueRunner> queueRunner_;
    const controller::AgentQueue& queue_;
    const controller::SandboxPolicies& sandboxPolicies_;
    std::vector<QueueEntryInfoDTO> entries_;
    Glib::RefPtr<IndexListModel> model_;
    RowList* list_ = nullptr;
    Gtk::Label* statusLabel_ = nullptr;
    Gtk::Box* submitRow_ = nullptr;
    Gtk::Entry* submitField_ = nullptr;
    Gtk::Widget* pauseBanner_ = nullptr;
    Gtk::Widget* hintBanner_ = nullptr;
    Gtk::Widget* emptyBox_ = nullptr;
    Gtk::Widget* processDivider_ = nullptr;
    Gtk::Widget* processBar_ = nullptr;
    Gtk::Button* processNextButton_ = nullptr;
    Gtk::Button* processAllButton_ = nullptr;
    Gtk::Switch* sandboxSwitch_ = nullptr;
    Gtk::DropDown* sandboxEnforcementPopup_ = nullptr;
    Gtk::Switch* sandboxNetworkSwitch_ = nullptr;
    // Blocked while reload() sets the controls: GTK reports programmatic changes too.
    sigc::connection sandboxSwitchChanged_, enforcementChanged_, networkChanged_;
    // Reloads once after the topics the panel shows changed (when hidden: once it is shown).
    views::TopicRefresh changes_{*this, [this] { reloadBySelf(); }};
};

}  // namespace kessa::app::panels
