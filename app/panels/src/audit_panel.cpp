/*
 * Builds the GTK panel that lists audit events for today or a span of days, narrows them by
 * severity and search text, opens one in a detail window, exports the matching ones as JSON and
 * clears the log. Events arrive through reload, which takes today's from the log in memory and
 * other ranges from day files read in the background, and then pass through showEvents into all_.
 * The list model deals only in positions within all_, and the filter callback, the rows and the
 * detail window look the event up there, so all_ and model_ have to change together. Choosing a
 * range reloads, while severity and search only run the filter again over what is already loaded.
 */
#include "kessa/app/panels/audit_panel.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <gtkmm/button.h>
#include <gtkmm/calendar.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/filter.h>
#include <gtkmm/filterlistmodel.h>
#include <gtkmm/grid.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/textview.h>
#include <gtkmm/togglebutton.h>
#include <gtkmm/window.h>

#include "kessa/app/controller/audit_log.hpp"
#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/audit_day_files.hpp"
#include "kessa/app/views/alert.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/view_factories.hpp"
#include "kessa/base/counted.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/json.hpp"

namespace kessa::app::panels {
namespace {

using PanelKit::Tone;
namespace Kit = PanelKit;
using Severity = AuditSeverityDTO;
using base::json::Json;

// The day files are kept this many days back from today.
constexpr int kRetentionDays = 7;

constexpr int kRowHeight = 56;

// The CSS class serves twice: as it stands on the severity badge, and behind "kessa-tint-icon-" on
// the row's icon.
struct SeverityLook {
    std::string_view shortText, cssClass;
};
// In the order of the severity enumeration.
constexpr std::array<SeverityLook, 4> kSeverityLooks{{
    {"INFO", "kessa-severity-info"},
    {"WARN", "kessa-severity-warning"},
    {"ALERT", "kessa-severity-alert"},
    {"CRIT", "kessa-severity-critical"},
}};

// Parts to look for inside a lowercased event type, so they must be lowercase themselves. They are
// tried from the top and the first hit wins: "model_file_read" contains both "model" and "file"
// and gets "cpu".
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kEventIcons{{
    {"queue", "tray.and.arrow.down"},
    {"model", "cpu"},
    {"file", "doc"},
    {"command", "terminal"},
    {"network", "network"},
    {"secret", "lock.shield"},
    {"sensitive", "lock.shield"},
}};

// A title's position is cast straight to Range in rangeSegmentChosen, so the order here has to
// follow that enumeration.
constexpr std::array<std::string_view, 4> kRangeTitles{"Today", "3d", "7d", "Custom"};
// A title's position picks the entry of kMinimum in filterChanged, so the two arrays must be
// reordered together.
constexpr std::array<std::string_view, 4> kFilterTitles{"All", "Warning+", "Alert+", "Critical"};

// Goes through Glib::ustring so that letters outside ASCII are lowered too. Event texts and the
// search text both pass through here, which is what makes the search ignore case.
std::string lowered(std::string_view text) { return Glib::ustring(std::string(text)).lowercase().raw(); }

Day today() { return oversight::localDay(base::now_utc()); }
// Counts in sys_days rather than on the day field, so month and year ends come out right: 2 March
// less 7 days is 23 February, or 24 February in a leap year.
Day daysBefore(Day day, int days) { return Day{std::chrono::sys_days(day) - std::chrono::days(days)}; }

// The description on one line: literal backslash-n sequences and line breaks become spaces.
std::string oneLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bounds check lets a lone backslash at the very end through unchanged. A matched pair
        // gives one space, while a real "\r\n" gives two, one for each character.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            line += ' ';
            ++i;
        } else if (text[i] == '\n' || text[i] == '\r') {
            line += ' ';
        } else {
            line += text[i];
        }
    }
    return line;
}

// The detail window's description: backslash-n a line break, backslash-t a tab.
std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Other backslash pairs are copied as they are, so a path such as C:\dir keeps its
        // backslash.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 't')) {
            out += text[i + 1] == 'n' ? '\n' : '\t';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The text goes in as a child label instead of the button's own label so that its font can be set.
// Expanding lets the segments of a group share the width.
Gtk::ToggleButton* makeSegment(std::string_view title) {
    auto* button = Gtk::make_managed<Gtk::ToggleButton>();
    auto* label = Gtk::make_managed<Gtk::Label>(std::string(title));
    views::setFont(*label, views::interfaceFont(11));
    button->set_child(*label);
    button->add_css_class("kessa-panel-button");
    button->set_hexpand(true);
    return button;
}

}  // namespace

// Returns the symbol of the first entry in kEventIcons found anywhere in the type, in any letter
// case, or a warning triangle when none is. The view points at a string literal, so it outlives
// the argument.
std::string_view AuditPanel::eventTypeIcon(std::string_view eventType) {
    const std::string type = lowered(eventType);
    for (const auto& [part, symbol] : kEventIcons)
        if (type.find(part) != std::string::npos) return symbol;
    return "exclamationmark.triangle";
}

// There is no range check: the severity must be one of the four that kSeverityLooks covers.
std::string_view AuditPanel::severityShortText(Severity severity) {
    return kSeverityLooks[static_cast<std::size_t>(severity)].shortText;
}

std::string AuditPanel::metadataText(std::string_view metadataJson) {
    if (metadataJson.empty()) return "{}";
    // With exceptions off, malformed text gives a discarded value, which is neither object nor
    // array. It therefore falls through to the last line and is shown raw, as is a bare value such
    // as 42.
    Json parsed = Json::parse(metadataJson, nullptr, /*allow_exceptions=*/false);
    // Json's objects keep their keys sorted.
    if (parsed.is_object() || parsed.is_array()) return base::json::pretty(parsed);
    return std::string(metadataJson);
}

// Lowercases each description and type once, so that matches need not do it for every event on
// every keystroke. The three vectors run parallel: the same position means the same event in each.
AuditPanel::Events AuditPanel::indexed(std::vector<AuditEventInfoDTO> events) {
    Events out;
    out.descriptions.reserve(events.size());
    out.types.reserve(events.size());
    for (const auto& event : events) {
        out.descriptions.push_back(lowered(event.description));
        out.types.push_back(lowered(event.eventType));
    }
    // Moved only after the loop, which still reads from it.
    out.events = std::move(events);
    return out;
}

// Runs on a background thread, so it works from its arguments alone and touches no panel state.
// Both days count in full, which is why the end passed on is the start of the day after: 3 to 5
// May asks for the start of 3 May up to the start of 6 May.
AuditPanel::Events AuditPanel::readRange(const std::filesystem::path& dir, Day from, Day to) {
    const Day after{std::chrono::sys_days(to) + std::chrono::days(1)};
    return indexed(oversight::readAuditRange(dir, oversight::startOfLocalDay(from), oversight::startOfLocalDay(after)));
}

// One line of the list, created blank. bindRow fills it and may do so again for another event, so
// whatever depends on the event has to be set or undone there, not here.
class AuditPanel::Row : public Gtk::Box {
public:
    Row() : Gtk::Box(Gtk::Orientation::HORIZONTAL, 8) {
        set_name("audit-row");
        set_margin_start(8);
        set_margin_end(8);
        icon = Gtk::make_managed<Gtk::Image>();
        icon->set_pixel_size(20);
        icon->set_valign(Gtk::Align::CENTER);
        append(*icon);
        auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
        column->set_hexpand(true);
        column->set_valign(Gtk::Align::CENTER);
        auto* top = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        time = Kit::makeLabel("", 10, Tone::tertiaryText);
        top->append(*time);
        agent = Kit::makeLabel("", 9, Tone::accentBlue);
        agent->add_css_class("kessa-agent-badge");
        top->append(*agent);
        top->append(*views::ViewFactories::makeSpacer());
        severity = Gtk::make_managed<Gtk::Label>();
        views::setFont(*severity, views::interfaceFont(9));
        severity->add_css_class("kessa-severity-badge");
        top->append(*severity);
        column->append(*top);
        description = Kit::makeLabel("", 11, Tone::primaryText);
        description->set_ellipsize(Pango::EllipsizeMode::END);
        description->set_xalign(0);
        column->append(*description);
        append(*column);
    }

    Gtk::Image* icon = nullptr;
    Gtk::Label* time = nullptr;
    Gtk::Label* agent = nullptr;
    Gtk::Label* severity = nullptr;
    Gtk::Label* description = nullptr;
    // The class now on the severity badge, kept so that bindRow can take it off before adding the
    // next one. Empty until the first binding.
    std::string severityClass;
};

AuditPanel::AuditPanel(const PanelContext& context)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      bridge_(context.bridge),
      auditLog_(context.stores.auditLog),
      alert_(context.alert) {
    refreshBounds();
    from_ = to_ = today();
    // Has to come before reload, which uses the model, the filter model, the list and the
    // empty-state box created here.
    setupViews();
    reload();
    changes_.listen(auditLog_.signalChanged());
}

AuditPanel::~AuditPanel() = default;

void AuditPanel::setupViews() {
    auto* header = Kit::startPanel(*this, "Audit Log");
    header->append(*views::ViewFactories::makeSpacer());
    auto* exportButton = Kit::makeHeaderButton("Export JSON");
    exportButton->signal_clicked().connect([this] { exportClicked(); });
    header->append(*exportButton);
    clearButton_ = Kit::makeHeaderButton("Clear");
    clearButton_->signal_clicked().connect([this] { clearClicked(); });
    header->append(*clearButton_);

    auto* controls = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    controls->set_margin_start(12);
    controls->set_margin_end(12);
    // Builds one row of linked toggle buttons and reports the chosen position to the given method.
    // Sharing the first button's group makes them act as radio buttons, so a click toggles two of
    // them; the get_active check drops the signal from the one being switched off.
    auto segments = [&](const auto& titles, std::vector<Gtk::ToggleButton*>& buttons, auto changed) {
        auto* group = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
        group->add_css_class("linked");
        for (std::size_t i = 0; i < titles.size(); ++i) {
            auto* button = makeSegment(titles[i]);
            if (i > 0) button->set_group(*buttons.front());
            button->signal_toggled().connect([this, button, i, changed] {
                if (settingControls_ || !button->get_active()) return;
                (this->*changed)(static_cast<int>(i));
            });
            buttons.push_back(button);
            group->append(*button);
        }
        buttons.front()->set_active(true);
        controls->append(*group);
    };
    // Switching on each group's first button fires its toggled handler. Without this flag that
    // would run dateRangeChanged and reload while the date row, the retention label and the model
    // do not exist yet.
    settingControls_ = true;
    segments(kRangeTitles, rangeButtons_, &AuditPanel::rangeSegmentChosen);
    customDateRow_ = makeCustomDateRow();
    customDateRow_->set_visible(false);
    controls->append(*customDateRow_);
    retentionLabel_ = Kit::makeLabel("Audit logs are kept for " + base::counted(kRetentionDays, "day", "days"), 10, Tone::tertiaryText);
    retentionLabel_->set_visible(false);
    controls->append(*retentionLabel_);
    segments(kFilterTitles, filterButtons_, &AuditPanel::filterChanged);
    settingControls_ = false;
    searchField_ = Gtk::make_managed<Gtk::SearchEntry>();
    searchField_->property_placeholder_text() = "Search events...";
    // Every change filters at once; the incremental filter keeps the frames short.
    searchField_->signal_changed().connect([this] { searchChanged(); });
    controls->append(*searchField_);
    append(*controls);

    emptyBox_ = views::ViewFactories::makeEmptyState("shield", "No audit events",
                                                     "Security events will be logged here as they occur", 140);
    emptyBox_->set_margin_top(6);
    append(*emptyBox_);

    model_ = IndexListModel::create();
    // The filter object calls back with a model item, which is turned into a position in all_ for
    // matches to judge. It holds the panel as a raw pointer, so it must not be run once the panel
    // is gone.
    auto* custom = gtk_custom_filter_new(
        [](gpointer item, gpointer self) -> gboolean {
            return static_cast<AuditPanel*>(self)->matches(IndexListModel::positionOf(item));
        },
        this, nullptr);
    // The wrapper takes over the reference that gtk_custom_filter_new returned, so there is no
    // separate unref.
    filter_ = Glib::wrap(GTK_FILTER(custom));
    filterModel_ = Gtk::FilterListModel::create(model_, filter_);
    // Filtering now happens in slices between frames, so the item count can be provisional until
    // pending reaches 0.
    filterModel_->set_incremental(true);
    filterModel_->signal_items_changed().connect([this](guint, guint, guint) { updateEmptyState(); });
    // Needed beside the items signal: if the last slice rejects everything it looks at, no item
    // changes and only pending drops to 0, yet that is the moment an empty result becomes final.
    filterModel_->property_pending().signal_changed().connect([this] { updateEmptyState(); });
    list_ = Gtk::make_managed<RowList>(
        filterModel_, kRowHeight,
        [this] {
            ++rowsMade_;
            return Gtk::make_managed<Row>();
        },
        [this](Gtk::Widget& row, guint position) { bindRow(static_cast<Row&>(row), position); });
    list_->set_margin_top(6);
    list_->signalActivate().connect([this](guint position) { rowDoubleClicked(position); });
    append(*list_);
}

Gtk::Widget* AuditPanel::makeCustomDateRow() {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    // Makes a caption and a button with a calendar popover for one end of the custom range; isFrom
    // tells the two handlers which of from_ and to_ they deal with.
    auto dateButton = [this, row](std::string_view caption, bool isFrom) {
        row->append(*Kit::makeLabel(caption, 11, Tone::secondaryText));
        // The menu button owns its popover, which shows the chosen day when it opens.
        auto* button = Gtk::make_managed<Gtk::MenuButton>();
        button->add_css_class("kessa-panel-button");
        auto* popover = Gtk::make_managed<Gtk::Popover>();
        auto* calendar = Gtk::make_managed<Gtk::Calendar>();
        popover->set_child(*calendar);
        button->set_popover(*popover);
        popover->signal_show().connect([this, calendar, isFrom] {
            const Day day = isFrom ? from_ : to_;
            calendar->select_day(Glib::DateTime::create_local(static_cast<int>(day.year()),
                                                              static_cast<int>(static_cast<unsigned>(day.month())),
                                                              static_cast<int>(static_cast<unsigned>(day.day())), 0, 0, 0));
        });
        calendar->signal_day_selected().connect([this, popover, calendar, isFrom] {
            // Glib and chrono both count months from 1, so the values carry over unshifted. The
            // other end of the range is passed on as it stands, and customDateChanged brings the
            // pair into bounds.
            const Glib::DateTime date = calendar->get_date();
            const Day day{std::chrono::year(date.get_year()), std::chrono::month(static_cast<unsigned>(date.get_month())),
                          std::chrono::day(static_cast<unsigned>(date.get_day_of_month()))};
            popover->popdown();
            if (isFrom)
                customDateChanged(day, to_);
            else
                customDateChanged(from_, day);
        });
        row->append(*button);
        return button;
    };
    fromButton_ = dateButton("From:", true);
    toButton_ = dateButton("To:", false);
    return row;
}

void AuditPanel::rangeSegmentChosen(int segment) { dateRangeChanged(static_cast<Range>(segment)); }

// Worked out anew on each range or date change rather than once, because the panel can stay open
// past midnight. With today at 10 March the earliest day allowed is 3 March.
void AuditPanel::refreshBounds() { minimum_ = daysBefore(today(), kRetentionDays); }

// Puts from_ and to_ on the two date buttons, so it has to run after each change to them. Each
// call replaces the button's label with a new one.
void AuditPanel::setCustomButtons() {
    for (auto [button, day] : {std::pair{fromButton_, from_}, std::pair{toButton_, to_}}) {
        auto* label = Gtk::make_managed<Gtk::Label>(oversight::auditDateText(day));
        views::setFont(*label, views::interfaceFont(11));
        button->set_child(*label);
    }
}

// Compares the lengths first, which also keeps std::equal from running past the end of all_. After
// that only id and timestamp count, position by position, so this relies on an event keeping its
// other fields for as long as it keeps those two.
template <class Iterator>
bool AuditPanel::sameEvents(Iterator begin, Iterator end) const {
    return static_cast<std::size_t>(std::distance(begin, end)) == all_.events.size() &&
           std::equal(begin, end, all_.events.begin(),
                      [](const auto& a, const auto& b) { return a.id == b.id && a.timestamp == b.timestamp; });
}

// Brings the list up to date for the current range. Today is answered at once from memory, in
// reverse order of the log; the other ranges are read in the background, and the old events stay
// on screen until the result arrives.
void AuditPanel::reload() {
    changes_.refreshed();
    if (range_ == Range::today) {
        ++request_;  // a range read still out is no longer wanted
        // Reset here because the callback of an outdated read returns before it gets to clear the
        // flag.
        reading_ = false;
        const auto& memory = auditLog_.events();
        // The usual reload (a report, the metadata tick) finds the log as it was: nothing to copy.
        if (sameEvents(memory.rbegin(), memory.rend())) {
            updateEmptyState();
            return;
        }
        showEvents(indexed(std::vector<AuditEventInfoDTO>(memory.rbegin(), memory.rend())));
        return;
    }
    // Numbers the reads so that only the latest may deliver. If read 5 is still out when a new
    // range starts read 6, the result of 5 finds request_ at 6 and is dropped, and reading_ stays
    // true until 6 arrives.
    const std::uint64_t request = ++request_;
    reading_ = true;
    // The directory and both days are copied into the task, so later changes to from_ and to_
    // cannot affect a read already under way.
    controller::runInBackground(
        alive_, [dir = oversight::auditLogDirectory(), from = from_, to = to_] { return readRange(dir, from, to); },
        [this, request](Kit::Liveness&, Events events) {
            if (request != request_) return;  // a newer range was asked for
            reading_ = false;
            showEvents(std::move(events));
        });
}

void AuditPanel::showEvents(Events events) {
    // The same events: nothing on screen changes and the list keeps its scroll position.
    if (sameEvents(events.events.begin(), events.events.end())) {
        updateEmptyState();
        return;
    }
    // Must precede the model reset: the filter and the rows look positions up in all_, and would
    // otherwise meet new positions with the old events behind them.
    all_ = std::move(events);
    model_->reset(static_cast<guint>(all_.events.size()));
    updateEmptyState();
}

// Decides whether the event at this position in all_ is shown. A position past the end is refused
// rather than read. The severity test relies on the enumeration rising from info to critical: with
// a minimum of warning, info fails and warning itself passes. The search text, already lowercase,
// may occur in either the description or the type.
bool AuditPanel::matches(std::size_t position) const {
    if (position >= all_.events.size()) return false;
    if (minSeverity_ && all_.events[position].severity < *minSeverity_) return false;
    if (searchText_.empty()) return true;
    return all_.descriptions[position].find(searchText_) != std::string::npos ||
           all_.types[position].find(searchText_) != std::string::npos;
}

// DIFFERENT promises neither a stricter nor a looser filter, so GTK checks every item again. That
// is right here, since a new search text or severity can both add and remove rows.
void AuditPanel::applyFilter() { gtk_filter_changed(filter_->gobj(), GTK_FILTER_CHANGE_DIFFERENT); }

// True once no background read is awaited and the filter has worked through the whole list, so
// what is shown is final for the current choices.
bool AuditPanel::settled() const { return !reading_ && filterModel_->get_pending() == 0; }

void AuditPanel::updateEmptyState() {
    // While the filter still works through the list, an empty result is not final.
    const bool empty = filterModel_->get_n_items() == 0 && filterModel_->get_pending() == 0;
    emptyBox_->set_visible(empty);
    list_->set_visible(!empty);
}

// Applies a range and sets the controls to match. Both ends count, so three days with today at 10
// March run from 8 to 10 March, hence 2 and 6 days back. Custom starts from whatever from_ and to_
// held before, and today leaves them alone because reload does not use them for that range.
void AuditPanel::dateRangeChanged(Range range) {
    range_ = range;
    refreshBounds();
    if (range == Range::threeDays || range == Range::sevenDays) {
        to_ = today();
        from_ = daysBefore(to_, range == Range::threeDays ? 2 : 6);
    }
    // set_active fires the toggled handler, which would call back into this method; the flag makes
    // the handler return at once.
    settingControls_ = true;
    rangeButtons_[static_cast<std::size_t>(range)]->set_active(true);
    settingControls_ = false;
    customDateRow_->set_visible(range == Range::custom);
    retentionLabel_->set_visible(range == Range::sevenDays || range == Range::custom);
    setCustomButtons();
    reload();
}

void AuditPanel::customDateChanged(Day from, Day to) {
    refreshBounds();
    const Day last = today();
    // std::clamp needs its lower bound not to exceed the upper, which holds because refreshBounds
    // has just set minimum_ to a day before today. With today at 10 March, 1 March becomes 3 March
    // and 12 March becomes 10 March.
    auto clamp = [&](Day day) { return std::clamp(day, minimum_, last); };
    from_ = clamp(from);
    to_ = clamp(to);
    // The start wins when the two cross: from 8 to 5 March becomes the single day 8 March. Since
    // from_ is already clamped, to_ stays within bounds as well.
    if (from_ > to_) to_ = from_;
    setCustomButtons();
    reload();
}

void AuditPanel::filterChanged(int segment) {
    static constexpr std::array<std::optional<Severity>, 4> kMinimum{std::nullopt, Severity::warning, Severity::alert,
                                                                    Severity::critical};
    // No value means no lower limit. A segment outside 0 to 3 is treated like "All" and leaves the
    // buttons as they are.
    minSeverity_ = segment >= 0 && segment < 4 ? kMinimum[static_cast<std::size_t>(segment)] : std::nullopt;
    settingControls_ = true;
    if (segment >= 0 && segment < 4) filterButtons_[static_cast<std::size_t>(segment)]->set_active(true);
    settingControls_ = false;
    applyFilter();
}

void AuditPanel::searchChanged() {
    searchText_ = lowered(searchField_->get_text().raw());
    applyFilter();
}

// Fills a row from one event. The position is an index into all_, unlike the one rowDoubleClicked
// receives, which counts the shown rows.
void AuditPanel::bindRow(Row& row, std::size_t position) {
    if (position >= all_.events.size()) return;
    const AuditEventInfoDTO& event = all_.events[position];
    if (auto icon = views::iconForSymbol(eventTypeIcon(event.eventType))) row.icon->set_from_icon_name(std::string(*icon));
    // Gives assistive technology the event type in words, which sighted users get only as a
    // picture.
    Glib::Value<Glib::ustring> description;
    description.init(Glib::Value<Glib::ustring>::value_type());
    description.set(event.eventType);
    row.icon->update_property(Gtk::Accessible::Property::DESCRIPTION, description);
    const auto& look = kSeverityLooks[static_cast<std::size_t>(event.severity)];
    // The row does not record its icon's tint, so all four are removed before the right one is
    // added; otherwise a reused row could carry two tints.
    for (const auto& each : kSeverityLooks) row.icon->remove_css_class("kessa-tint-icon-" + std::string(each.cssClass));
    row.icon->add_css_class("kessa-tint-icon-" + std::string(look.cssClass));
    row.time->set_text(event.timestamp);
    const bool hasAgent = event.agentName && !event.agentName->empty();
    row.agent->set_visible(hasAgent);
    if (hasAgent) row.agent->set_text(" " + *event.agentName + " ");
    if (!row.severityClass.empty()) row.severity->remove_css_class(row.severityClass);
    row.severityClass = std::string(look.cssClass);
    row.severity->add_css_class(row.severityClass);
    row.severity->set_text(" " + std::string(look.shortText) + " ");
    row.description->set_text(oneLine(event.description));
}

// Runs matches over all_ itself instead of reading the filter model, so the result is complete
// even while incremental filtering is pending. The pointers lead into all_ and hold only until it
// is next replaced.
std::vector<const AuditEventInfoDTO*> AuditPanel::filteredEvents() const {
    std::vector<const AuditEventInfoDTO*> shown;
    for (std::size_t i = 0; i < all_.events.size(); ++i)
        if (matches(i)) shown.push_back(&all_.events[i]);
    return shown;
}

void AuditPanel::rowDoubleClicked(guint position) {
    if (position >= filterModel_->get_n_items()) return;
    // The activated position counts only the rows that passed the filter, so it is translated to
    // the event's index in all_.
    const std::size_t index = IndexListModel::positionIn(filterModel_, position);
    if (index >= all_.events.size()) return;
    // A copy, so the fields filled in below do not depend on all_ staying as it is.
    const AuditEventInfoDTO event = all_.events[index];

    Gtk::Window& window = details_.open(*this, "Audit Event Detail", 480, 420, false);
    auto* grid = Gtk::make_managed<Gtk::Grid>();
    grid->set_row_spacing(8);
    grid->set_column_spacing(4);
    grid->set_margin(12);
    int row = 0;
    // Adds a caption and its value as one grid line and then advances row, so leaving out the
    // optional agent leaves no gap.
    auto addField = [&](std::string_view label, const std::string& value, bool bold) {
        auto* caption = Gtk::make_managed<Gtk::Label>(std::string(label));
        views::setFont(*caption, views::systemFont(11, Pango::Weight::BOLD));
        caption->add_css_class(std::string(views::KessaTheme::cssClass(Tone::secondaryText)));
        caption->set_xalign(0);
        caption->set_valign(Gtk::Align::START);
        caption->set_size_request(120, 18);
        grid->attach(*caption, 0, row);
        auto* text = Gtk::make_managed<Gtk::Label>(value);
        views::setFont(*text, bold ? views::systemFont(12, Pango::Weight::BOLD) : views::interfaceFont(12));
        text->add_css_class(std::string(views::KessaTheme::cssClass(Tone::primaryText)));
        text->set_wrap(true);
        text->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
        text->set_selectable(true);
        // A sensible narrowest width: at GTK's narrowest a wrapping label would ask for a window
        // far taller than the detail's 420 pixels.
        text->set_width_chars(30);
        text->set_xalign(0);
        text->set_hexpand(true);
        grid->attach(*text, 1, row++);
    };
    addField("Event Type:", event.eventType, true);
    addField("Timestamp:", event.timestamp, false);
    addField("Severity:", std::string(severityShortText(event.severity)), false);
    addField("Description:", unescaped(event.description), false);
    if (event.agentName && !event.agentName->empty()) addField("Agent:", *event.agentName, true);
    addField("Workspace:", event.workspaceId, false);
    auto* caption = Gtk::make_managed<Gtk::Label>("Metadata:");
    views::setFont(*caption, views::systemFont(11, Pango::Weight::BOLD));
    caption->add_css_class(std::string(views::KessaTheme::cssClass(Tone::secondaryText)));
    caption->set_xalign(0);
    grid->attach(*caption, 0, row++, 2, 1);
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll->set_has_frame(true);
    scroll->set_vexpand(true);
    scroll->set_size_request(-1, 200);
    auto* metadata = Gtk::make_managed<Gtk::TextView>();
    metadata->set_editable(false);
    metadata->set_monospace(true);
    metadata->get_buffer()->set_text(metadataText(event.metadataJson));
    scroll->set_child(*metadata);
    grid->attach(*scroll, 0, row, 2, 1);
    window.set_child(*grid);
    // The metadata takes the focus: a selectable label with it would show all its text selected.
    window.set_focus(*metadata);
    window.present();
}

// Exports what the severity and search filters let through, not the whole range. The description
// keeps its raw escapes and the metadata is written as a string, not as nested JSON. The panel and
// agent keys are left out when unset, and the ordered type keeps the keys as listed here.
std::string AuditPanel::exportText() const {
    base::json::OrderedJson array = base::json::OrderedJson::array();
    for (const AuditEventInfoDTO* event : filteredEvents()) {
        base::json::OrderedJson object{{"id", event->id},
                                       {"timestamp", event->timestamp},
                                       {"workspace_id", event->workspaceId},
                                       {"event_type", event->eventType},
                                       {"severity", std::string(controller::toText(event->severity))},
                                       {"description", event->description},
                                       {"metadata", event->metadataJson}};
        if (event->panelId) object["panel_id"] = *event->panelId;
        if (event->agentName) object["agent_name"] = *event->agentName;
        array.push_back(std::move(object));
    }
    return base::json::pretty(array);
}

// Returns whether the file was written. On failure the user also gets an alert with the path and
// the error, and its answer needs no handling.
bool AuditPanel::exportTo(const std::filesystem::path& target) {
    // Audit data: readable by the user only, and an existing file is replaced whole or not at all.
    auto written = base::write_file_atomic(target, exportText(), 0600);
    if (written) return true;
    runPanelAlert(alert_, Kit::windowOf(*this),
                    {views::AlertStyle::warning, "Export Failed",
                     "The audit log could not be written to " + target.string() + ": " + written.error().message(), {}, {}},
                    [](const views::AlertAnswer&) {});
    return false;
}

void AuditPanel::exportClicked() {
    auto* parent = Kit::windowOf(*this);
    auto chooser = parent ? Gtk::FileChooserNative::create("Export Audit Log", *parent, Gtk::FileChooser::Action::SAVE)
                          : Gtk::FileChooserNative::create("Export Audit Log", Gtk::FileChooser::Action::SAVE);
    auto filter = Gtk::FileFilter::create();
    filter->set_name("JSON");
    filter->add_mime_type("application/json");
    filter->add_pattern("*.json");
    chooser->add_filter(filter);
    chooser->set_current_name("kessa-audit.json");
    chooser->set_modal(true);
    // The chooser keeps itself alive through its handler until it answers.
    chooser->signal_response().connect(
        [this, chooser, weak = std::weak_ptr<Kit::Liveness>(alive_)](int response) mutable {
            // Moving the pointer out of the handler breaks the cycle in which chooser and handler
            // keep each other alive. The local copy holds the chooser until this call ends, so it
            // can still be asked for the file.
            auto keep = std::move(chooser);
            // The answer may come after the panel is gone, so the weak pointer is checked before
            // any member is used.
            if (!weak.lock() || response != GTK_RESPONSE_ACCEPT) return;
            // A location without a local path, such as some remote ones, gives an empty path and
            // nothing is exported.
            if (auto file = keep->get_file(); file && !file->get_path().empty()) exportTo(file->get_path());
        });
    chooser->show();
}

void AuditPanel::clearClicked() {
    // Counts the whole log in memory, whatever range, severity or search the list is showing.
    const std::size_t count = auditLog_.events().size();
    views::AlertSpec spec{views::AlertStyle::warning, "Clear Audit Log?",
                          fmt::format("This action will be recorded as a Critical audit event. {} will be removed.",
                                      base::counted(count, "event", "events")),
                          {"Clear", "Cancel"}, {}};
    runPanelAlert(alert_, Kit::windowOf(*this), std::move(spec),
                    [this, weak = std::weak_ptr<Kit::Liveness>(alive_)](const views::AlertAnswer& answer) {
                        // The answer is recognised by its title, so this text must stay the same
                        // as the button's in the spec above. Any other answer leaves the log
                        // untouched.
                        if (!weak.lock() || answer.buttonTitle != "Clear") return;
                        bridge_.clearAuditLog();
                        reload();
                    });
}

}  // namespace kessa::app::panels
