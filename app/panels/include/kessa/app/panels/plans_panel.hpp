#pragma once
// PlansPanel ("Processed"): the finished agent-queue tasks of the history file, newest first,
// each row with its first line, status badge, finish time and cost; a click opens "Plan Detail"
// with the task's fields and the output log the queue runner kept.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtkmm/box.h>

#include "kessa/app/panels/panel_kit.hpp"
#include "kessa/app/panels/panel_table.hpp"
#include "kessa/app/panels/reloadable_panel.hpp"
#include "kessa/app/views/topic_refresh.hpp"
#include "kessa/app/panels/row_list.hpp"
#include "kessa/base/json.hpp"

namespace Gtk {
class Label;
}

namespace kessa::app::controller {
class AgentQueue;
}

namespace kessa::app::panels {

class PlansPanel : public Gtk::Box, public ReloadablePanel {
public:
    struct ProcessedEntry {
        std::string id, content, status, createdAt;
        std::optional<std::string> completedAt, error;
        double costUsd = 0;
    };

    explicit PlansPanel(const PanelContext& context);
    ~PlansPanel() override;

    // Re-reads the history when its size or modification time changed; a file over 1 MiB is
    // parsed on a worker.
    void reload() override;
    // How many times the panel re-read what it shows, for whatever reason.
    int reloads() const { return changes_.refreshes(); }
    // Marks the row and opens "Plan Detail" for it; nothing for a position outside the list.
    void entryClicked(std::size_t position);
    void showDetailSheet(const ProcessedEntry& entry);
    void closeDetailSheet();

    // The history's usable records, newest first (equal times keep file order); records without
    // the four texts are left out, a cost that is not a number counts as 0.
    static std::vector<ProcessedEntry> loadQueueHistory(const std::filesystem::path& file);
    static std::vector<ProcessedEntry> entriesOf(const base::json::OrderedJson& records);
    // The sheet's text without the log.
    static std::string detailText(const ProcessedEntry& entry);
    // The row's meta line: the finish (else creation) time and " · $0.0123" when it cost something.
    static std::string metaLine(const ProcessedEntry& entry);
    // "2026-03-07 14:05" of "2026-03-07T14:05:09Z"; texts of at most 16 characters whole.
    static std::string timeText(std::string_view stored);
    static std::string statusDisplayText(std::string_view status);
    // The output log of a task; none for an id that is not UUID text (it comes from a file).
    static std::optional<std::filesystem::path> outputLogPath(std::string_view id);
    // A log over `limit` bytes: its end, after a line saying so.
    static std::string logTail(std::string log, std::size_t limit);

    const std::vector<ProcessedEntry>& entries() const { return entries_; }
    Gtk::Label& statusLabel() { return *statusLabel_; }
    Gtk::Widget& emptyBox() { return *emptyBox_; }
    RowList& list() { return *list_; }
    PanelKit::DetailWindows& detailWindows() { return details_; }
    std::size_t historyReads() const { return historyReads_; }  // parses done, for tests
    bool loading() const { return loading_; }

private:
    class Row;
    void setupViews();
    void show(std::vector<ProcessedEntry> entries);
    void bindRow(Row& row, std::size_t position);

    const controller::AgentQueue& queue_;  // its changes may have finished a task
    std::vector<ProcessedEntry> entries_;
    std::optional<std::size_t> marked_;
    std::vector<Row*> rows_;  // every row widget the list made
    Glib::RefPtr<IndexListModel> model_;
    RowList* list_ = nullptr;
    Gtk::Label* statusLabel_ = nullptr;
    Gtk::Widget* emptyBox_ = nullptr;
    PanelKit::DetailWindows details_;
    // The history file as last read: size and modification time; none before the first read.
    std::optional<std::pair<std::uintmax_t, std::filesystem::file_time_type>> stamp_;
    std::uint64_t request_ = 0;  // the newest read handed to a worker wins
    bool loading_ = false;
    std::size_t historyReads_ = 0;
    PanelKit::LivenessToken alive_ = std::make_shared<PanelKit::Liveness>();
    // Reloads once after the topics the panel shows changed (when hidden: once it is shown).
    views::TopicRefresh changes_{*this, [this] { reloadBySelf(); }};
};

}  // namespace kessa::app::panels
