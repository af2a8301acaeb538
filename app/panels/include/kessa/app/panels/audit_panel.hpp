#pragma once
// AuditPanel ("Audit Log"): audit events of a range of days ("Today" from memory, "3d", "7d" and
// "Custom" from the day files, read on a worker), narrowed by minimum severity and a search text
// through an incremental filter, with a detail window per event, a JSON export and "Clear".
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "kessa/app/controller/records.hpp"
#include "kessa/app/panels/panel_kit.hpp"
#include "kessa/app/panels/panel_table.hpp"
#include "kessa/app/panels/reloadable_panel.hpp"
#include "kessa/app/views/topic_refresh.hpp"
#include "kessa/app/panels/row_list.hpp"

namespace Gtk {
class Button;
class FilterListModel;
class Label;
class MenuButton;
class SearchEntry;
class ToggleButton;
class Filter;
}  // namespace Gtk

namespace kessa::app::controller {
class AuditLog;
}

namespace kessa::app::panels {

using controller::AuditEventInfoDTO;
using controller::AuditSeverityDTO;
using Day = std::chrono::year_month_day;

class AuditPanel : public Gtk::Box, public ReloadablePanel {
public:
    enum class Range { today, threeDays, sevenDays, custom };

    // Events with the lower-cased texts the search matches, computed where they are read.
    struct Events {
        std::vector<AuditEventInfoDTO> events;
        std::vector<std::string> descriptions, types;  // lower-cased
    };

    explicit AuditPanel(const PanelContext& context);
    ~AuditPanel() override;

    void reload() override;
    // How many times the panel re-read what it shows, for whatever reason.
    int reloads() const { return changes_.refreshes(); }
    void applyFilter();
    void dateRangeChanged(Range range);
    void customDateChanged(Day from, Day to);
    void filterChanged(int segment);  // 0 "All", 1 "Warning+", 2 "Alert+", 3 "Critical"
    void searchChanged();
    void exportClicked();
    void clearClicked();
    // Opens "Audit Event Detail" for the shown row at `position`; nothing outside the list.
    void rowDoubleClicked(guint position);

    // The worker's part of a range reload, and the main loop's part (also for the benchmark).
    static Events readRange(const std::filesystem::path& dir, Day from, Day to);
    static Events indexed(std::vector<AuditEventInfoDTO> events);
    void showEvents(Events events);

    // The shown events, in order, as the filter keeps them.
    std::vector<const AuditEventInfoDTO*> filteredEvents() const;
    // The export's text: a pretty JSON array of the shown events with the day files' keys.
    std::string exportText() const;
    // Writes the export owner-only; a failure shows an alert and leaves the target as it was.
    bool exportTo(const std::filesystem::path& target);
    // The detail window's metadata: re-indented with sorted keys when it is a JSON object or
    // array, else as stored ("{}" for nothing).
    static std::string metadataText(std::string_view metadataJson);
    static std::string_view eventTypeIcon(std::string_view eventType);
    static std::string_view severityShortText(AuditSeverityDTO severity);

    // Read by tests.
    Range range() const { return range_; }
    Day fromDay() const { return from_; }
    Day toDay() const { return to_; }
    Day minimumDay() const { return minimum_; }
    const std::vector<AuditEventInfoDTO>& allEvents() const { return all_.events; }
    Gtk::SearchEntry& searchField() { return *searchField_; }
    Gtk::Widget& emptyBox() { return *emptyBox_; }
    Gtk::Widget& customDateRow() { return *customDateRow_; }
    Gtk::Widget& retentionLabel() { return *retentionLabel_; }
    Gtk::ToggleButton& rangeButton(Range range) { return *rangeButtons_[static_cast<std::size_t>(range)]; }
    Gtk::ToggleButton& filterButton(int segment) { return *filterButtons_[static_cast<std::size_t>(segment)]; }
    Gtk::Button& clearButton() { return *clearButton_; }
    RowList& list() { return *list_; }
    const Glib::RefPtr<Gtk::FilterListModel>& filterModel() const { return filterModel_; }
    // Filtering done and no range read out on a worker.
    bool settled() const;
    PanelKit::DetailWindows& detailWindows() { return details_; }
    std::size_t rowWidgets() const { return rowsMade_; }

private:
    class Row;
    void setupViews();
    Gtk::Widget* makeCustomDateRow();
    void rangeSegmentChosen(int segment);
    void bindRow(Row& row, std::size_t position);
    bool matches(std::size_t position) const;
    // Whether [begin, end) holds the shown events (same ids and times, in order).
    template <class Iterator>
    bool sameEvents(Iterator begin, Iterator end) const;
    void updateEmptyState();
    void setCustomButtons();
    // Today's bounds: the pickers range over today minus seven days through today.
    void refreshBounds();

    controller::CoreBridge& bridge_;  // its operations
    const controller::AuditLog& auditLog_;
    const PanelAlert alert_;
    Events all_;
    std::optional<AuditSeverityDTO> minSeverity_;
    std::string searchText_;  // lower-cased
    Range range_ = Range::today;
    Day from_{}, to_{}, minimum_{};
    Glib::RefPtr<IndexListModel> model_;
    Glib::RefPtr<Gtk::Filter> filter_;
    Glib::RefPtr<Gtk::FilterListModel> filterModel_;
    RowList* list_ = nullptr;
    Gtk::Widget* emptyBox_ = nullptr;
    Gtk::SearchEntry* searchField_ = nullptr;
    Gtk::Widget* customDateRow_ = nullptr;
    Gtk::MenuButton* fromButton_ = nullptr;
    Gtk::MenuButton* toButton_ = nullptr;
    Gtk::Label* retentionLabel_ = nullptr;
    Gtk::Button* clearButton_ = nullptr;
    std::vector<Gtk::ToggleButton*> rangeButtons_, filterButtons_;
    bool settingControls_ = false;  // handlers do nothing while the panel sets its own controls
    std::uint64_t request_ = 0;     // the newest range read wins
    bool reading_ = false;
    std::size_t rowsMade_ = 0;
    PanelKit::DetailWindows details_;
    PanelKit::LivenessToken alive_ = std::make_shared<PanelKit::Liveness>();
    // Reloads once after the topics the panel shows changed (when hidden: once it is shown).
    views::TopicRefresh changes_{*this, [this] { reloadBySelf(); }};
};

}  // namespace kessa::app::panels
