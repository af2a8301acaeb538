// The sidebar's "Recently closed" list: one row per closed workspace, newest first, five in view.
#include <algorithm>
#include <exception>

#include <fmt/format.h>
#include <gtkmm/box.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/scrolledwindow.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/stamps.hpp"
#include "kessa/app/controller/workspace_store.hpp"
#include "kessa/app/views/fit_line.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/sidebar_style.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/view_factories.hpp"
#include "kessa/app/views/widget_tree.hpp"
#include "sidebar_parts.hpp"

namespace kessa::app::views {

namespace {

using namespace sidebar_parts;

constexpr int kHistoryRowHeight = 24;
// Further rows are reached by scrolling; this limits the height, not the number of rows built.
constexpr int kHistoryRowsInView = 5;
constexpr int kHistoryChrome = 32;  // the header row and the gaps around the list

}  // namespace

// Creates the widgets once and leaves the section hidden at height 0. It must run before
// reloadHistory, which fills the list through the pointers set here.
void SidebarView::buildHistory() {
    historyContainer = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    historyContainer->set_vexpand(false);
    auto* historyHeader = Gtk::make_managed<FitLine>();
    historyHeader->set_margin_top(4);
    historyHeader->set_margin_start(12);
    historyHeader->set_margin_end(8);
    historyHeader->set_size_request(-1, 20);
    historyHeaderLabel = makeLabel("Recently closed", systemFont(11), ThemeRole::secondaryText);
    historyHeaderLabel->set_valign(Gtk::Align::CENTER);
    historyHeaderLabel->set_ellipsize(Pango::EllipsizeMode::END);
    historyHeader->append(*historyHeaderLabel);
    historyHeader->append(*ViewFactories::makeSpacer());
    historyClearButton = Gtk::make_managed<Gtk::Button>();
    auto* clearLabel = makeLabel("Clear", systemFont(11), ThemeRole::secondaryText);
    historyClearButton->set_child(*clearLabel);
    historyClearButton->set_has_frame(false);
    noKeyboardFocus(*historyClearButton);
    addClass(*historyClearButton, sidebar_style::kSmallButton);
    historyClearButton->set_valign(Gtk::Align::CENTER);
    historyClearButton->signal_clicked().connect([this] { clearHistoryClicked(); });
    historyHeader->append(*historyClearButton);
    historyContainer->append(*Gtk::make_managed<ClipBin>(*historyHeader));
    historyStackView = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
    historyScrollView = Gtk::make_managed<Gtk::ScrolledWindow>();
    // EXTERNAL shows no horizontal scroll bar and does not force the width to follow the content,
    // so a long title cannot widen the sidebar; the vertical bar appears only when needed.
    historyScrollView->set_policy(Gtk::PolicyType::EXTERNAL, Gtk::PolicyType::AUTOMATIC);
    historyScrollView->set_has_frame(false);
    // The list takes the height that the header leaves over within the height set by
    // reloadHistory.
    historyScrollView->set_vexpand(true);
    historyScrollView->set_margin_top(2);
    historyScrollView->set_margin_bottom(4);
    historyScrollView->set_child(*historyStackView);
    historyContainer->append(*historyScrollView);
    historyContainer->set_size_request(-1, 0);
    historyContainer->set_visible(false);
    append(*historyContainer);
}

// Rebuilds the whole list from the store instead of patching rows, and keeps historyIds in the
// same order as the rows.
void SidebarView::reloadHistory() {
    const auto& entries = stores_.workspaces.get().closed();
    removeAllChildren(*historyStackView);
    historyIds.clear();
    for (const auto& entry : entries) historyIds.push_back(entry.id);
    if (entries.empty()) {
        // An empty history takes up no room: the section is hidden, header and Clear button
        // included.
        historyHeight = 0;
        historyContainer->set_size_request(-1, 0);
        historyContainer->set_visible(false);
        return;
    }
    // In a collapsed sidebar the section stays hidden, but rows and height are still brought up to
    // date below.
    historyContainer->set_visible(!isCollapsed);
    for (const auto& entry : entries) historyStackView->append(*makeHistoryRowView(entry));
    // Three entries give 3 * 24 + 32 = 104; eight are held to five rows and give 5 * 24 + 32 =
    // 152.
    historyHeight = std::min<int>(static_cast<int>(entries.size()), kHistoryRowsInView) * kHistoryRowHeight + kHistoryChrome;
    historyContainer->set_size_request(-1, historyHeight);
}

// Builds one managed row; reloadHistory hands it to the list, which then keeps it alive.
Gtk::Widget* SidebarView::makeHistoryRowView(const controller::ClosedWorkspaceDTO& entry) {
    // The title shrinks to an ellipsis; the time shows whole, or not at all when there is no room.
    auto* row = Gtk::make_managed<FitLine>(4);
    row->set_name(entry.id);
    row->set_size_request(-1, kHistoryRowHeight);
    addClass(*row, sidebar_style::kHistoryRow);
    auto* title = makeLabel(entry.title, systemFont(12), ThemeRole::primaryText);
    title->set_ellipsize(Pango::EllipsizeMode::END);
    title->set_xalign(0);
    // The title takes the spare width, which pushes the time to the right edge.
    title->set_hexpand(true);
    title->set_margin_start(16);
    title->set_valign(Gtk::Align::CENTER);
    row->append(*title);
    auto* time = makeLabel(formatClosedTime(entry.closedAt), systemFont(10), ThemeRole::tertiaryText);
    time->set_margin_end(12);
    time->set_valign(Gtk::Align::CENTER);
    row->append(*time);

    auto click = Gtk::GestureClick::create();
    // Captures a copy of the id and not the entry, because the store's list may have changed by
    // the time the row is clicked.
    click->signal_released().connect([this, id = entry.id](int, double, double) { historyEntryClicked(id); });
    row->add_controller(click);
    auto hover = Gtk::EventControllerMotion::create();
    // The row pointer can be captured plainly, as the controller belongs to the row.
    hover->signal_enter().connect([row](double, double) { addClass(*row, sidebar_style::kHistoryRowHover); });
    hover->signal_leave().connect([row] { row->remove_css_class(std::string(sidebar_style::kHistoryRowHover)); });
    row->add_controller(hover);
    return row;
}

// Looks the entry up again by id, checks its folder, and only then asks for the workspace to be
// reopened.
void SidebarView::historyEntryClicked(const std::string& closedId) {
    const auto& closed = stores_.workspaces.get().closed();
    const auto entry = std::find_if(closed.begin(), closed.end(), [&](const auto& e) { return e.id == closedId; });
    if (entry == closed.end()) return;  // gone from the history already: nothing to reopen
    // A folder removed since it was closed is not reopened as the home folder; the entry stays.
    whenFolderExists(entry->cwd, [this, closedId] {
        try {
            // Goes by id, since the entry found above may have left the history while the folder
            // was checked.
            bridge.historyReopen(closedId);
        } catch (const std::exception&) {
            // Reopened or cleared while the folder was looked up.
        }
    });
}

void SidebarView::clearHistoryClicked() {
    bridge.clearClosedWorkspaces();  // announces the change; the reload comes from it
}

// Supplies the current time; the other overload takes it as an argument, so its result depends on
// its input alone.
std::string SidebarView::formatClosedTime(const std::string& closedAt) { return formatClosedTime(closedAt, base::now_utc()); }

std::string SidebarView::formatClosedTime(const std::string& closedAt, base::Timestamp now) {
    const auto closed = controller::wholeSecondStamp(closedAt);
    // A stamp that cannot be read leaves the time blank, and the row is shown all the same.
    if (!closed) return "";
    // Fractions are dropped here and in the divisions below: 3599 seconds read "59m ago", 3600
    // read "1h ago", and 90000 read "1d ago".
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *closed).count();
    // Also covers a negative difference, when the stamp lies ahead of the present clock.
    if (seconds < 60) return "just now";
    if (seconds < 3600) return fmt::format("{}m ago", seconds / 60);
    if (seconds < 86400) return fmt::format("{}h ago", seconds / 3600);
    return fmt::format("{}d ago", seconds / 86400);
}

}  // namespace kessa::app::views
