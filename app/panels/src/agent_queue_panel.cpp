/*
 * Draws the agent queue as a list of tasks with controls to submit, cancel, retry, dismiss and
 * process them, plus the queue's own sandbox policy. reload() copies the entries out of the queue
 * store, and the header, banners, process bar and rows are derived from that copy. Rows hold only
 * a position into it, so the copy must be replaced before the list model is reset. User actions go
 * through the core bridge or the queue runner, not into the widgets; entry actions then reload,
 * while store signals reach the panel through the shared refresh helper.
 */
#include "kessa/app/panels/agent_queue_panel.hpp"

#include <array>
#include <ctime>
#include <regex>

#include <fmt/format.h>
#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>

#include "kessa/app/controller/agent_queue.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/sandbox_policies.hpp"
#include "kessa/app/oversight/queue_runner.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/symbols.hpp"
#include "kessa/app/views/view_factories.hpp"
#include "kessa/base/time.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::app::panels {
namespace {

using PanelKit::Tone;
using Status = QueueEntryStatusDTO;
namespace Kit = PanelKit;

// Both kinds of pause count alike here, so the header, the banner and the process bar do not tell
// a token limit from a pause by the user.
bool isPaused(Status status) { return status == Status::pausedTokenLimit || status == Status::pausedByUser; }

struct Counts {
    std::size_t queued = 0, running = 0;
    bool paused = false;
};
// Tallies in one pass what the header and reload() decide on. A comparison adds 1 or 0, so entries
// queued, queued, running, done give queued 2, running 1, paused false. Paused entries set the
// flag but are not counted as queued.
Counts countsOf(const std::vector<QueueEntryInfoDTO>& entries) {
    Counts counts;
    for (const auto& entry : entries) {
        counts.queued += entry.status == Status::queued;
        counts.running += entry.status == Status::running;
        counts.paused = counts.paused || isPaused(entry.status);
    }
    return counts;
}

// A row: title line, meta line with its buttons, separator.
constexpr int kRowHeight = 64;

// Row buttons: title and style word; "destructive" and "suggested" tint, every other word is flat.
struct ButtonLook {
    std::string_view title;
    std::string_view css;
};
// The order is fixed: Row connects its click handlers by index (0 cancel, 1 retry, 2 dismiss). The
// titles are keys as well as text, since bindRow() shows a button when its title equals a word in
// statusLook(); a title changed in one place alone would hide that button.
constexpr std::array<ButtonLook, 3> kRowButtons{{{"Cancel", "kessa-destructive"},
                                                 {"Retry", "kessa-suggested"},
                                                 {"Dismiss", "kessa-flat"}}};

}  // namespace

const AgentQueuePanel::StatusLook& AgentQueuePanel::statusLook(Status status) {
    // In the order of the status enumeration.
    static const std::array<StatusLook, 7> looks{{
        {"Queued", Tone::accentBlue, true, {"Cancel"}},
        {"Running", Tone::green, true, {"Cancel"}},
        {"Paused", Tone::amber, true, {}},
        {"Paused", Tone::amber, true, {}},
        {"Done", Tone::green, false, {"Dismiss"}},
        {"Failed", Tone::red, false, {"Retry", "Dismiss"}},
        {"Cancelled", Tone::tertiaryText, false, {"Retry", "Dismiss"}},
    }};
    // The status's numeric value is the index, so a status added to or moved in the enumeration
    // needs the same change in the table. The table is static, which keeps the returned reference
    // valid after the call.
    return looks[static_cast<std::size_t>(status)];
}

// The first match wins, and a pause outranks running work: 2 queued, 1 running and 1 paused gives
// "2 queued (paused)", and a single paused entry gives "0 queued (paused)". "No tasks" also
// appears when only finished entries remain in the list.
std::string AgentQueuePanel::headerText(const std::vector<QueueEntryInfoDTO>& entries) {
    const auto [queued, running, paused] = countsOf(entries);
    if (paused) return fmt::format("{} queued (paused)", queued);
    if (running > 0) return fmt::format("{} queued, {} running", queued, running);
    if (queued == 0) return "No tasks";
    return fmt::format("{} queued", queued);
}

// Drops the vendor prefix, then a trailing date: "claude-sonnet-4-20250514" becomes
// "sonnet-4-20250514" and then "sonnet-4". A name with neither part comes back unchanged.
std::string AgentQueuePanel::shortModelName(std::string_view model) {
    std::string name(model);
    if (name.starts_with("claude-")) name.erase(0, 7);
    // Static, so the pattern is compiled once and not for each row bound. It matches a hyphen and
    // eight digits at the very end, which are the 9 characters erased below.
    static const std::regex dated("-\\d{8}$");
    std::smatch match;
    if (std::regex_search(name, match, dated)) name.erase(static_cast<std::size_t>(match.position(0)), 9);
    return name;
}

// Gives the local time of day for a valid RFC 3339 text, and otherwise the text's last eight
// characters, so an unreadable time still shows something short.
std::string AgentQueuePanel::formatTime(std::string_view text) {
    if (auto when = base::parse_rfc3339(text)) {
        // to_time_t takes the system clock's own duration, so the parsed time is cast to that
        // precision first.
        const std::time_t seconds = std::chrono::system_clock::to_time_t(
            std::chrono::time_point_cast<std::chrono::system_clock::duration>(*when));
        std::tm local{};
        // Converts to the machine's time zone, and into a local buffer rather than the shared one
        // localtime() uses.
        localtime_r(&seconds, &local);
        return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
    }
    // Characters, not bytes: a cut never splits one.
    std::size_t count = 0;
    // Counts by removing one character at a time. The loop ends only if utf8_prefix() returns at
    // least one byte for any text that is not empty.
    for (std::string_view rest = text; !rest.empty(); ++count) rest.remove_prefix(base::utf8_prefix(rest, 1).size());
    if (count <= 8) return std::string(text);
    std::string_view rest = text;
    // Skips all but the last eight characters: a text of 11 characters loses its first 3.
    for (std::size_t skip = count - 8; skip > 0; --skip) rest.remove_prefix(base::utf8_prefix(rest, 1).size());
    return std::string(rest);
}

// Joins priority, time and, when the entry names one, the model: "P0 · 14:03:07 · sonnet-4", or
// "P0 · 14:03:07" without a model.
std::string AgentQueuePanel::metaLine(const QueueEntryInfoDTO& entry) {
    std::string line = fmt::format("P{} \u00b7 {}", entry.priority, formatTime(entry.createdAt));
    if (entry.model) line += " \u00b7 " + shortModelName(*entry.model);
    return line;
}

// One row, built once and bound to an entry's position as the list scrolls.
class AgentQueuePanel::Row : public Gtk::Box {
public:
    // Builds the widgets without any entry's data; bindRow() fills them in. All three buttons are
    // created for every row, and binding only shows or hides them, so a row can be reused for an
    // entry of another status.
    explicit Row(AgentQueuePanel& panel) : Gtk::Box(Gtk::Orientation::VERTICAL) {
        set_name("queue-row");
        auto head = Kit::makeRowHead();
        title = head.title;
        badge = head.badge;
        append(*head.box);

        auto* bottom = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        bottom->set_margin_top(4);
        bottom->set_margin_bottom(10);
        bottom->set_margin_start(14);
        bottom->set_margin_end(14);
        meta = Kit::makeLabel("", 11, Tone::tertiaryText);
        meta->set_hexpand(true);
        meta->set_xalign(0);
        bottom->append(*meta);
        auto* buttonBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
        for (std::size_t i = 0; i < kRowButtons.size(); ++i) {
            auto* button = Gtk::make_managed<Gtk::Button>();
            auto* label = Gtk::make_managed<Gtk::Label>(std::string(kRowButtons[i].title));
            views::setFont(*label, views::interfaceFont(10));
            button->set_child(*label);
            button->set_has_frame(false);
            button->add_css_class("kessa-row-button");
            button->add_css_class(std::string(kRowButtons[i].css));
            buttonBox->append(*button);
            buttons[i] = button;
        }
        // The handlers read `position` when clicked, not when connected, so a reused row acts on
        // the entry it was last bound to.
        buttons[0]->signal_clicked().connect([this, &panel] { panel.cancelEntry(position); });
        buttons[1]->signal_clicked().connect([this, &panel] { panel.retryEntry(position); });
        buttons[2]->signal_clicked().connect([this, &panel] { panel.dismissEntry(position); });
        bottom->append(*buttonBox);
        append(*bottom);
        append(*Kit::makeRowSeparator());
    }

    // Index into the panel's entries_, set by bindRow() at each binding.
    std::size_t position = 0;
    Gtk::Label* title = nullptr;
    Gtk::Label* badge = nullptr;
    Gtk::Label* meta = nullptr;
    // In the order of kRowButtons, so the same index serves for both arrays.
    std::array<Gtk::Button*, kRowButtons.size()> buttons{};
};

AgentQueuePanel::AgentQueuePanel(const PanelContext& context)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      bridge_(context.bridge),
      queueRunner_(context.queueRunner),
      queue_(context.stores.queue),
      sandboxPolicies_(context.stores.sandboxPolicies) {
    // The views come first because reload() writes into the widgets they create.
    setupViews();
    reload();
    changes_.listen(queue_.signalChanged());
    // The queue's own policy only (the empty id), not a workspace's.
    sandboxPolicies_.signalChanged().connect(sigc::track_obj(
        [this](const std::string& id) {
            // track_obj ties this handler to changes_, so the connection ends when that member is
            // destroyed and cannot call into a panel that is gone.
            if (id.empty()) changes_.changed();
        },
        changes_));
}

AgentQueuePanel::~AgentQueuePanel() = default;

// Builds the panel from top to bottom. The widgets are managed, so their parent containers own
// them and the members are plain pointers for later updates. What depends on the entries gets its
// visibility from reload().
void AgentQueuePanel::setupViews() {
    auto* header = Kit::startPanel(*this, "Agent Queue");
    statusLabel_ = Kit::makeCountLabel("No tasks");
    header->append(*statusLabel_);
    auto* add = views::makeSymbolButton("plus", "Add task manually");
    add->set_valign(Gtk::Align::CENTER);
    add->signal_clicked().connect([this] { toggleSubmitBar(); });
    header->append(*add);
    append(*views::ViewFactories::makeDivider());

    auto* top = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    top->set_margin_top(8);
    top->set_margin_bottom(4);
    top->set_margin_start(12);
    top->set_margin_end(12);
    submitRow_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 4);
    submitField_ = Gtk::make_managed<Gtk::Entry>();
    submitField_->set_placeholder_text("Enter task content...");
    views::setFont(*submitField_, views::interfaceFont(13));
    submitField_->set_hexpand(true);
    // Return submits (the entry's activation is exactly the insert-newline key).
    submitField_->signal_activate().connect([this] { submitClicked(); });
    submitRow_->append(*submitField_);
    auto* submit = Kit::makeHeaderButton("Submit");
    submit->set_has_frame(true);
    submit->set_size_request(60, -1);
    submit->signal_clicked().connect([this] { submitClicked(); });
    submitRow_->append(*submit);
    // Hidden until the plus button opens it through toggleSubmitBar().
    submitRow_->set_visible(false);
    top->append(*submitRow_);
    top->append(*makeSandboxBox());
    top->append(*views::ViewFactories::makeDivider());
    pauseBanner_ = makePauseBanner();
    top->append(*pauseBanner_);
    hintBanner_ = makeHintBanner();
    top->append(*hintBanner_);
    append(*top);

    emptyBox_ = views::ViewFactories::makeEmptyState(
        "list.bullet", "No tasks in queue",
        "Start with /plan to flesh out your approach, then tell Claude to \"add this plan to my kessa queue\"", 140);
    append(*emptyBox_);
    // The model is given only a number of rows; the data stays in entries_, and bindRow() looks it
    // up by position.
    model_ = IndexListModel::create();
    // The first function makes a row and the second fills it. The static_cast in the second holds
    // because the first makes nothing but Row, so the two must change together.
    list_ = Gtk::make_managed<RowList>(
        model_, kRowHeight, [this] { return Gtk::make_managed<Row>(*this); },
        [this](Gtk::Widget& row, guint position) { bindRow(static_cast<Row&>(row), position); });
    append(*list_);

    processDivider_ = views::ViewFactories::makeDivider();
    processDivider_->set_visible(false);
    append(*processDivider_);
    auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    bar->set_size_request(-1, 40);
    bar->set_margin_start(12);
    processAllButton_ = Kit::makeHeaderButton("Process All");
    processAllButton_->set_has_frame(true);
    processAllButton_->signal_clicked().connect([this] { processAllClicked(); });
    bar->append(*processAllButton_);
    processNextButton_ = Kit::makeHeaderButton("Process Next");
    processNextButton_->signal_clicked().connect([this] { processNextClicked(); });
    bar->append(*processNextButton_);
    bar->set_visible(false);
    processBar_ = bar;
    append(*processBar_);
}

// Builds the controls for the queue's sandbox policy, in three lines that share one layout.
Gtk::Widget* AgentQueuePanel::makeSandboxBox() {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    auto* caption = Gtk::make_managed<Gtk::Label>("Sandbox");
    views::setFont(*caption, views::systemFont(11, Pango::Weight::BOLD));
    caption->add_css_class(std::string(views::KessaTheme::cssClass(Tone::secondaryText)));
    caption->set_halign(Gtk::Align::START);
    box->append(*caption);
    auto line = [box](std::string_view text, Gtk::Widget& control) {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        auto* label = Kit::makeLabel(text, 12, Tone::primaryText);
        label->set_hexpand(true);
        row->append(*label);
        control.set_valign(Gtk::Align::CENTER);
        row->append(control);
        box->append(*row);
    };
    sandboxSwitch_ = Gtk::make_managed<Gtk::Switch>();
    line("Enable", *sandboxSwitch_);
    sandboxEnforcementPopup_ = Gtk::make_managed<Gtk::DropDown>(std::vector<Glib::ustring>{"Permissive", "Enforcing", "Strict"});
    // Selects "Enforcing". This and the network switch's "on" are what the user sees while the
    // queue has no policy, since updateSandboxControls() sets these two only from an existing one.
    sandboxEnforcementPopup_->set_selected(1);
    line("Enforcement", *sandboxEnforcementPopup_);
    sandboxNetworkSwitch_ = Gtk::make_managed<Gtk::Switch>();
    sandboxNetworkSwitch_->set_active(true);
    line("Network", *sandboxNetworkSwitch_);
    // Connected after the starting values are set, so those do not run the handlers and get stored
    // as a policy. The connections are kept so that updateSandboxControls() can block them.
    sandboxSwitchChanged_ = sandboxSwitch_->property_active().signal_changed().connect([this] { sandboxToggled(); });
    enforcementChanged_ =
        sandboxEnforcementPopup_->property_selected().signal_changed().connect([this] { sandboxEnforcementChanged(); });
    networkChanged_ =
        sandboxNetworkSwitch_->property_active().signal_changed().connect([this] { sandboxNetworkToggled(); });
    return box;
}

Gtk::Widget* AgentQueuePanel::makePauseBanner() {
    auto* banner = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    banner->add_css_class("kessa-pause-banner");
    banner->set_size_request(-1, 36);
    auto* icon = views::makeSymbolImage("exclamationmark.triangle.fill", 16);
    icon->add_css_class(std::string(views::KessaTheme::cssClass(Tone::amber)));
    icon->set_margin_start(9);
    banner->append(*icon);
    banner->append(*Kit::makeLabel("Queue paused \u2014 token limit reached", 13, Tone::amber));
    banner->set_visible(false);
    return banner;
}

Gtk::Widget* AgentQueuePanel::makeHintBanner() {
    auto* banner = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    banner->add_css_class("kessa-hint-banner");
    // Returns the label so that the caller can add the margin that differs between the two texts,
    // above the first and below the second.
    auto wrapping = [banner](std::string_view text, double points, Tone role, int lines) {
        auto* label = Kit::makeLabel(text, points, role);
        label->set_wrap(true);
        label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
        // GTK applies the line limit only to a label that both wraps and ellipsizes, so the wrap,
        // ellipsize and lines settings belong together.
        label->set_ellipsize(Pango::EllipsizeMode::END);
        label->set_lines(lines);
        label->set_xalign(0);
        label->set_margin_start(9);
        label->set_margin_end(10);
        banner->append(*label);
        return label;
    };
    wrapping("Start with /plan to flesh out your approach, then tell Claude to add it to the kessa queue", 13,
             Tone::secondaryText, 3)
        ->set_margin_top(10);
    auto* example = wrapping("e.g. \"add this plan to my kessa queue\"", 12, Tone::tertiaryText, 2);
    auto font = views::interfaceFont(12);
    font.set_style(Pango::Style::ITALIC);
    views::setFont(*example, font);
    example->set_margin_bottom(10);
    return banner;
}

// Takes a fresh copy of the entries and derives everything shown from it. It runs from the
// constructor and after a submit or a row action, so the panel shows the result at once.
void AgentQueuePanel::reload() {
    changes_.refreshed();
    entries_ = queue_.entries();
    updateSandboxControls();
    const auto [queued, running, paused] = countsOf(entries_);
    statusLabel_->set_text(headerText(entries_));
    pauseBanner_->set_visible(paused);
    hintBanner_->set_visible(entries_.empty());
    // Processing is offered only when something waits and nothing runs or is paused: 3 queued with
    // 2 done shows the bar, 3 queued with 1 running hides it.
    const bool processable = queued > 0 && running == 0 && !paused;
    processBar_->set_visible(processable);
    processDivider_->set_visible(processable);
    emptyBox_->set_visible(entries_.empty());
    list_->set_visible(!entries_.empty());
    // Last, because resetting the model makes the list bind rows again, and bindRow() must then
    // find the new entries_.
    model_->reset(static_cast<guint>(entries_.size()));
}

// Fills a row from the entry at `position`. A position past the end of entries_ leaves the row as
// it was.
void AgentQueuePanel::bindRow(Row& row, std::size_t position) {
    if (position >= entries_.size()) return;
    const QueueEntryInfoDTO& entry = entries_[position];
    row.position = position;
    row.title->set_text(Kit::rowTitle(entry.content));
    const StatusLook& look = statusLook(entry.status);
    Kit::setBadge(*row.badge, look.word, look.color, look.tinted);
    row.meta->set_text(metaLine(entry));
    for (std::size_t i = 0; i < kRowButtons.size(); ++i) {
        bool shown = false;
        for (std::string_view title : look.buttons) shown = shown || title == kRowButtons[i].title;
        // Set both ways, as a reused row may still show the buttons of its previous entry. A
        // failed entry gets "Retry" and "Dismiss", a paused one gets none.
        row.buttons[i]->set_visible(shown);
    }
}

// Shows the stored queue policy in the controls. With no policy or a disabled one the switch is
// off and the other two controls are insensitive; with no policy at all they also keep the values
// they had.
void AgentQueuePanel::updateSandboxControls() {
    const auto& policy = sandboxPolicies_.queuePolicy();
    const bool on = policy && policy->enabled;
    // GTK reports changes made from code like the user's, so without the blocks showing a policy
    // would run the handlers and store it again.
    sandboxSwitchChanged_.block();
    enforcementChanged_.block();
    networkChanged_.block();
    sandboxSwitch_->set_active(on);
    sandboxEnforcementPopup_->set_sensitive(on);
    sandboxNetworkSwitch_->set_sensitive(on);
    if (policy) {
        // Uses the level's numeric value as the row, so the enumeration must keep the pop-up's
        // order: permissive, enforcing, strict. sandboxEnforcementChanged() maps the rows back the
        // same way.
        sandboxEnforcementPopup_->set_selected(static_cast<guint>(policy->enforcement));
        sandboxNetworkSwitch_->set_active(policy->allowNetwork);
    }
    sandboxSwitchChanged_.unblock();
    enforcementChanged_.unblock();
    networkChanged_.unblock();
}

// Closing the bar keeps what was typed, since only a submit clears the field. The focus moves to
// the field only on opening.
void AgentQueuePanel::toggleSubmitBar() {
    const bool show = !submitRow_->get_visible();
    submitRow_->set_visible(show);
    if (show) submitField_->grab_focus();
}

// Serves both Return and the "Submit" button. Text that is blank after trimming is ignored and the
// bar stays open; otherwise the field is cleared and the bar hidden.
void AgentQueuePanel::submitClicked() {
    const std::string text(base::trim_unicode_whitespace(submitField_->get_text().raw()));
    if (text.empty()) return;
    bridge_.queueSubmit(text, std::nullopt, 0);
    submitField_->set_text("");
    submitRow_->set_visible(false);
    reload();
}

// The shared path of the row actions: find the entry, run the operation on its id, then reload. A
// position that is no longer in the list does nothing.
template <class Operation>
void AgentQueuePanel::onEntry(std::size_t position, Operation operation) {
    if (position >= entries_.size()) return;
    // A copy, so the id stays valid even if entries_ is replaced while the operation runs.
    const std::string id = entries_[position].id;
    operation(id);
    reload();
}

void AgentQueuePanel::cancelEntry(std::size_t position) {
    // A running task ends through the runner, which stops a task whose entry was cancelled.
    onEntry(position, [this](const std::string& id) { bridge_.queueCancel(id); });
}

void AgentQueuePanel::dismissEntry(std::size_t position) {
    // Takes a finished entry off the list; it is not cancelled after the fact.
    onEntry(position, [this](const std::string& id) { bridge_.queueDismiss(id); });
}

void AgentQueuePanel::retryEntry(std::size_t position) {
    // Reached from failed and cancelled entries, the two statuses whose rows show "Retry".
    onEntry(position, [this](const std::string& id) { bridge_.queueRetry(id); });
}

// Does nothing when the panel was given no runner. It leaves processingAllQueued as it is.
void AgentQueuePanel::processNextClicked() {
    if (queueRunner_) queueRunner_->processNextQueueEntry();
}

void AgentQueuePanel::processAllClicked() {
    if (!queueRunner_) return;
    // Set before the call, so the runner already sees the flag when it picks the first entry.
    queueRunner_->processingAllQueued = true;
    queueRunner_->processNextQueueEntry();
}

// The switch already has its new state when this runs, so that state picks the operation.
void AgentQueuePanel::sandboxToggled() {
    if (sandboxSwitch_->get_active())
        bridge_.queueSandboxEnable();
    else
        bridge_.queueSandboxDisable();
    // Reads the policy back, so the switch shows what is actually stored and the other two
    // controls become sensitive or not with it. The signals are blocked there, so this does not
    // call itself again.
    updateSandboxControls();
}

void AgentQueuePanel::sandboxEnforcementChanged() {
    const guint position = sandboxEnforcementPopup_->get_selected();
    // Rows 0 and 2 are matched by number and everything else counts as enforcing, including GTK's
    // "nothing selected" position.
    const auto level = position == 0   ? controller::EnforcementLevelDTO::permissive
                       : position == 2 ? controller::EnforcementLevelDTO::strict
                                       : controller::EnforcementLevelDTO::enforcing;
    bridge_.setQueueSandboxEnforcement(level);
}

void AgentQueuePanel::sandboxNetworkToggled() { bridge_.setQueueSandboxAllowNetwork(sandboxNetworkSwitch_->get_active()); }

}  // namespace kessa::app::panels
