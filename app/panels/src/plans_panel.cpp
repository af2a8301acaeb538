/*
 * Shows the queue history as a list, newest first, and opens a sheet with the details of a clicked
 * entry. reload checks whether the history file has changed, parses it directly or on a worker
 * depending on its size, and passes the entries to show. show replaces entries_ and resets the
 * model, which makes the list call bindRow for the rows in view. Rows are reused while scrolling,
 * so a row is tied to its data by a position in entries_. The sheet appears at once with the
 * stored fields, and the end of the output log is appended when a second worker job has read it.
 */
#include "kessa/app/panels/plans_panel.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <gtkmm/button.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include "kessa/app/controller/app_files.hpp"
#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/agent_queue.hpp"
#include "kessa/app/controller/queue_history.hpp"
#include "kessa/app/oversight/queue_task_files.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/view_factories.hpp"
#include "kessa/base/counted.hpp"
#include "kessa/base/paths.hpp"

namespace kessa::app::panels {
namespace {

using PanelKit::Tone;
namespace Kit = PanelKit;

// Up to this size the history is parsed on the main loop; a larger one on a worker.
constexpr std::uintmax_t kMainLoopHistoryBytes = 1024 * 1024;
// What "Plan Detail" shows of an output log at most: its end.
constexpr std::size_t kDetailLogBytes = 4 * 1024 * 1024;

// A row: title line, meta line, separator.
constexpr int kRowHeight = 58;

// stored is the status as written in the history file and word is what the badge shows; tinted
// adds the faint background behind the text.
struct StatusLook {
    std::string_view stored, word;
    Tone color;
    bool tinted;
};
constexpr std::array<StatusLook, 5> kStatusLooks{{
    {"completed", "Done", Tone::green, false},
    {"failed", "Failed", Tone::red, false},
    {"cancelled", "Cancelled", Tone::tertiaryText, false},
    {"running", "Running", Tone::green, true},
    {"queued", "Queued", Tone::accentBlue, true},
}};

// The match is exact and case-sensitive. An unknown status gives null, which callers handle with a
// fallback text and colour.
const StatusLook* lookOf(std::string_view status) {
    for (const auto& look : kStatusLooks)
        if (look.stored == status) return &look;
    return nullptr;
}

// A value of another type counts as missing, so one malformed field does not raise an exception.
std::optional<std::string> textAt(const base::json::OrderedJson& record, const char* key) {
    auto value = record.find(key);
    if (value == record.end() || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Checks only the form: 36 characters, hyphens at positions 8, 13, 18 and 23, hex digits
// elsewhere. An id that passes holds no slash or dot, which matters because it becomes part of a
// folder path.
bool isUuidText(std::string_view id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // One comparison covers both mistakes, a hyphen in the wrong place and another character
        // where a hyphen belongs.
        if (hyphen != (id[i] == '-')) return false;
        if (!hyphen && !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
    }
    return true;
}

}  // namespace

// A record needs id, content, status and createdAt as strings, otherwise it is skipped while the
// rest still load. completedAt, error and costUsd are optional.
std::vector<PlansPanel::ProcessedEntry> PlansPanel::entriesOf(const base::json::OrderedJson& records) {
    std::vector<ProcessedEntry> entries;
    if (!records.is_array()) return entries;
    for (const auto& record : records) {
        if (!record.is_object()) continue;
        auto id = textAt(record, "id"), content = textAt(record, "content"), status = textAt(record, "status"),
             createdAt = textAt(record, "createdAt");
        if (!id || !content || !status || !createdAt) continue;
        ProcessedEntry entry{*id, *content, *status, *createdAt, textAt(record, "completedAt"), textAt(record, "error")};
        if (auto cost = record.find("costUsd"); cost != record.end() && cost->is_number())
            entry.costUsd = cost->get<double>();
        entries.push_back(std::move(entry));
    }
    // Timestamps are compared as text, which matches time order as long as they share one sortable
    // format such as ISO 8601. The stable sort keeps entries with equal times in file order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ProcessedEntry& a, const ProcessedEntry& b) { return a.createdAt > b.createdAt; });
    return entries;
}

// Runs on the main loop or on a worker, so it must not touch panel state. A history that cannot be
// read gives an empty list.
std::vector<PlansPanel::ProcessedEntry> PlansPanel::loadQueueHistory(const std::filesystem::path& file) {
    auto records = controller::readHistory(file);
    return records ? entriesOf(*records) : std::vector<ProcessedEntry>{};
}

// The first 16 bytes of an ISO 8601 timestamp reach to the minute, dropping seconds and zone. Text
// of 16 bytes or fewer is returned unchanged, including its T.
std::string PlansPanel::timeText(std::string_view stored) {
    if (stored.size() <= 16) return std::string(stored);
    std::string text(stored.substr(0, 16));
    std::replace(text.begin(), text.end(), 'T', ' ');
    return text;
}

std::string PlansPanel::statusDisplayText(std::string_view status) {
    if (const auto* look = lookOf(status)) return std::string(look->word);
    // Any other word: each space-separated word capitalised.
    std::string text(status);
    bool start = true;
    for (char& c : text) {
        // The other letters are lowered too, so "timed OUT" becomes "Timed Out". The casts to
        // unsigned char are needed because the character functions do not accept negative values.
        c = static_cast<char>(start ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
        start = c == ' ';
    }
    return text;
}

// Prefers the completion time and falls back to the creation time. A cost of zero is left out,
// while 0.5 is shown as $0.5000.
std::string PlansPanel::metaLine(const ProcessedEntry& entry) {
    std::string line = timeText(entry.completedAt.value_or(entry.createdAt));
    if (entry.costUsd > 0) line += fmt::format(" \u00b7 ${:.4f}", entry.costUsd);
    return line;
}

std::string PlansPanel::detailText(const ProcessedEntry& entry) {
    std::string text = "Status: " + statusDisplayText(entry.status) + "\n";
    text += "Content: " + entry.content + "\n\n";
    text += "Created: " + timeText(entry.createdAt) + "\n";
    if (entry.completedAt) text += "Completed: " + timeText(*entry.completedAt) + "\n";
    if (entry.costUsd > 0) text += fmt::format("Cost: ${:.4f}\n", entry.costUsd);
    if (entry.error) text += "Error: " + *entry.error + "\n";
    return text;
}

// Gives no path for an id that is not in UUID form; showDetailSheet uses that to decide whether to
// look for a log at all.
std::optional<std::filesystem::path> PlansPanel::outputLogPath(std::string_view id) {
    if (!isUuidText(id)) return std::nullopt;
    return oversight::queuePlanFolder(base::paths::home_or_fallback(), std::string(id)) / "output.log";
}

// Keeps the end of the log, where the latest output is. A 5 MiB log with a 4 MiB limit loses its
// first MiB. The note counts whole MiB, so a limit below one would be reported as 0.
std::string PlansPanel::logTail(std::string log, std::size_t limit) {
    if (log.size() <= limit) return log;
    // The cut moves forward to the next character start, so the kept part can be a few bytes under
    // the limit but not over it.
    std::size_t cut = log.size() - limit;
    // Not inside a UTF-8 sequence.
    while (cut < log.size() && (static_cast<unsigned char>(log[cut]) & 0xC0) == 0x80) ++cut;
    return fmt::format("(earlier output left out: showing the last {} MiB)\n", limit / (1024 * 1024)) + log.substr(cut);
}

// A reusable row whose labels are filled by bindRow. The pointers refer to child widgets that the
// row itself holds.
class PlansPanel::Row : public Gtk::Box {
public:
    explicit Row(PlansPanel& panel) : Gtk::Box(Gtk::Orientation::VERTICAL) {
        set_name("plan-row");
        auto head = Kit::makeRowHead();
        title = head.title;
        badge = head.badge;
        append(*head.box);
        meta = Kit::makeLabel("", 11, Tone::tertiaryText);
        meta->set_margin_top(4);
        meta->set_margin_bottom(10);
        meta->set_margin_start(14);
        append(*meta);
        append(*Kit::makeRowSeparator());
        // The whole row is the click area.
        auto click = Gtk::GestureClick::create();
        // Reads position at the time of the click, so a reused row reports the entry it shows now
        // and not the one it was first bound to.
        click->signal_released().connect([this, &panel](int, double, double) { panel.entryClicked(position); });
        add_controller(click);
    }

    std::size_t position = 0;
    Gtk::Label* title = nullptr;
    Gtk::Label* badge = nullptr;
    Gtk::Label* meta = nullptr;
};

// The views have to exist before reload, which may call show straight away and use the label, the
// empty state, the list and the model.
PlansPanel::PlansPanel(const PanelContext& context)
    : Gtk::Box(Gtk::Orientation::VERTICAL), queue_(context.stores.queue) {
    setupViews();
    reload();
    changes_.listen(queue_.signalChanged());
}

PlansPanel::~PlansPanel() = default;

void PlansPanel::setupViews() {
    auto* header = Kit::startPanel(*this, "Processed");
    statusLabel_ = Kit::makeCountLabel("0 entries");
    header->append(*statusLabel_);
    append(*views::ViewFactories::makeDivider());
    emptyBox_ = views::ViewFactories::makeEmptyState("clock.arrow.circlepath", "No processed tasks",
                                                     "Completed queue tasks will appear here", 140);
    append(*emptyBox_);
    model_ = IndexListModel::create();
    // The list calls the first function when it needs another row and the second to fill one.
    // rows_ keeps plain pointers to the rows made here so that entryClicked can update their
    // marks.
    list_ = Gtk::make_managed<RowList>(
        model_, kRowHeight,
        [this] {
            auto* row = Gtk::make_managed<Row>(*this);
            rows_.push_back(row);
            return row;
        },
        [this](Gtk::Widget& row, guint position) { bindRow(static_cast<Row&>(row), position); });
    append(*list_);
}

// Can be called often, since an unchanged file is not parsed again. The size and modification time
// together form the stamp, which stays empty if either cannot be read.
void PlansPanel::reload() {
    changes_.refreshed();
    const std::filesystem::path file = controller::appFile("queue_history.json");
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    std::optional<std::pair<std::uintmax_t, std::filesystem::file_time_type>> stamp;
    if (!error) {
        const auto modified = std::filesystem::last_write_time(file, error);
        if (!error) stamp.emplace(size, modified);
    }
    // The same file as last time (or still none): what shows stays.
    if (historyReads_ > 0 && stamp == stamp_) return;
    stamp_ = stamp;
    // Direct reads take a number too, so a slow worker result from an earlier request cannot
    // overwrite newer entries.
    const std::uint64_t request = ++request_;
    // A missing file also takes the direct path and leads to an empty list.
    if (!stamp || stamp->first <= kMainLoopHistoryBytes) {
        loading_ = false;
        ++historyReads_;
        show(loadQueueHistory(file));
        return;
    }
    loading_ = true;
    controller::runInBackground(alive_, [file] { return loadQueueHistory(file); },
                                [this, request](Kit::Liveness&, std::vector<ProcessedEntry> entries) {
                                    if (request != request_) return;  // a newer read is out
                                    loading_ = false;
                                    ++historyReads_;
                                    show(std::move(entries));
                                });
}

// entries_ has to be replaced before the model is reset, because the reset binds visible rows at
// once and bindRow reads entries_. The mark is cleared since its position may now belong to
// another entry.
void PlansPanel::show(std::vector<ProcessedEntry> entries) {
    entries_ = std::move(entries);
    marked_.reset();
    statusLabel_->set_text(base::counted(entries_.size(), "entry", "entries"));
    emptyBox_->set_visible(entries_.empty());
    list_->set_visible(!entries_.empty());
    model_->reset(static_cast<guint>(entries_.size()));
}

// Sets or clears everything that depends on the entry, as the row may still carry the look of its
// previous one. The mark is restored from marked_, so it survives scrolling out of view and back.
void PlansPanel::bindRow(Row& row, std::size_t position) {
    if (position >= entries_.size()) return;
    const ProcessedEntry& entry = entries_[position];
    row.position = position;
    row.title->set_text(Kit::rowTitle(entry.content));
    const StatusLook* look = lookOf(entry.status);
    Kit::setBadge(*row.badge, statusDisplayText(entry.status), look ? look->color : Tone::tertiaryText,
                  look && look->tinted);
    row.meta->set_text(metaLine(entry));
    if (marked_ == position)
        row.add_css_class("kessa-row-marked");
    else
        row.remove_css_class("kessa-row-marked");
}

// Clicking does not rebind rows, so the mark is moved here on the existing widgets; marked_ covers
// rows bound later.
void PlansPanel::entryClicked(std::size_t position) {
    if (position >= entries_.size()) return;
    marked_ = position;
    for (Row* row : rows_) {
        if (row->position == position && row->get_parent())
            row->add_css_class("kessa-row-marked");
        else
            row->remove_css_class("kessa-row-marked");
    }
    showDetailSheet(entries_[position]);
}

// Does nothing while the panel is outside a window, as the modal sheet needs a parent.
void PlansPanel::showDetailSheet(const ProcessedEntry& entry) {
    if (!Kit::windowOf(*this)) return;
    Gtk::Window& sheet = details_.open(*this, "Plan Detail", 560, 440, true);
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    // Without horizontal scrolling the text is held to the sheet's width and wraps.
    scroll->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroll->set_vexpand(true);
    auto* text = Gtk::make_managed<Gtk::TextView>();
    text->set_editable(false);
    text->set_cursor_visible(false);
    text->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    text->set_monospace(true);
    text->set_left_margin(12);
    text->set_right_margin(12);
    text->set_top_margin(12);
    text->set_bottom_margin(12);
    text->add_css_class(std::string(views::KessaTheme::cssClass(Tone::backgroundColor)));
    text->get_buffer()->set_text(Kit::cutLongLines(detailText(entry)));
    scroll->set_child(*text);
    content->append(*scroll);
    auto* close = Gtk::make_managed<Gtk::Button>("Close");
    close->set_name("sheetClose");
    close->set_halign(Gtk::Align::END);
    close->set_margin_end(12);
    close->set_margin_bottom(12);
    // Capturing the sheet by reference works because the button belongs to it and goes away with
    // it.
    close->signal_clicked().connect([&sheet] { sheet.close(); });
    content->append(*close);
    sheet.set_child(*content);
    auto keys = Gtk::EventControllerKey::create();
    // Escape is handled and goes no further; other keys return false and continue to the text
    // view.
    keys->signal_key_pressed().connect(
        [&sheet](guint key, guint, Gdk::ModifierType) {
            if (key != GDK_KEY_Escape) return false;
            sheet.close();
            return true;
        },
        false);
    sheet.add_controller(keys);
    sheet.present();

    // The log is read on a worker and added when it comes; a sheet closed by then is gone with
    // its buffer, which the reader keeps alive until it lets go.
    if (outputLogPath(entry.id)) {
        auto buffer = text->get_buffer();
        controller::runInBackground(
            alive_,
            [home = base::paths::home_or_fallback(), id = entry.id] {
                // Never through a link planted on the way: a confined process may write in the home.
                auto bytes = oversight::readPlanLog(home, id, "output.log");
                // A text buffer accepts only valid UTF-8, so a log with a single invalid byte is
                // left out as a whole.
                if (!bytes || !g_utf8_validate(bytes->data(), static_cast<gssize>(bytes->size()), nullptr))
                    return std::optional<std::string>();
                // Taking the tail first means that long lines are searched for in at most about 4
                // MiB. Both steps cut at character boundaries, so the text stays valid UTF-8.
                return std::optional<std::string>(Kit::cutLongLines(logTail(std::move(*bytes), kDetailLogBytes)));
            },
            [buffer](Kit::Liveness&, std::optional<std::string> log) {
                if (log) buffer->insert(buffer->end(), "\n--- Output Log ---\n\n" + *log);
            });
    }
}

// Closes through the normal close request, so the window is hidden now and freed later by
// DetailWindows. Without an open sheet nothing happens.
void PlansPanel::closeDetailSheet() {
    if (auto* sheet = details_.newest()) sheet->close();
}

}  // namespace kessa::app::panels
