/*
 * Builds a scrolling form of settings controls and keeps it in step with the configuration in both
 * directions. setupViews makes the controls and registers switches and range notes by key;
 * loadValues then fills them, so it has to run second. A user's change goes from the control's
 * signal to its handler and through store to the bridge, while changes from elsewhere are reported
 * to changes_. Two flags break the loops: loading_ mutes sliders, drop-downs and switches while
 * values are filled in, and storing_ keeps the panel's own writes from being reported back as
 * outside changes.
 */
#include "kessa/app/panels/settings_panel.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>
#include <glibmm/ustring.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/colorbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/eventcontrollerscroll.h>
#include <gtkmm/label.h>
#include <gtkmm/root.h>
#include <gtkmm/scale.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/switch.h>
#include <pangomm/fontmap.h>

#include "kessa/app/controller/config_keys.hpp"
#include "kessa/app/controller/configuration.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/plan_limits.hpp"
#include "kessa/app/panels/panel_kit.hpp"
#include "kessa/app/views/fonts.hpp"
#include "kessa/app/views/theme.hpp"
#include "kessa/app/views/view_factories.hpp"
#include "kessa/base/utf8.hpp"

namespace kessa::app::panels {
namespace {

namespace KessaTheme = views::KessaTheme;
using PanelKit::Tone;

// The order matters here: costScopeChanged and loadValues treat position 1 as "all-time" and
// position 0 as "session" without looking at these titles.
const std::vector<std::string> kCostScopes{"Session", "All Time"};
// These titles are data as well as labels: the stored value is the title in lower case. Rewording
// an entry here or in kQueueModes changes what is written and which stored values are recognized
// on loading.
const std::vector<std::string> kSensitiveDataPolicies{"Allow", "Warn", "Block"};
const std::vector<std::string> kQueueModes{"Automatic", "Manual", "Scheduled"};
constexpr Glib::ustring::size_type kShownStoredLength = 24;  // characters of a stored value a note quotes

// Labels in the interface font; bold ones in the system font.
Gtk::Label* makeLabel(std::string_view text, bool bold, double size, Tone role = Tone::primaryText) {
    auto* label = PanelKit::makeLabel(text, size, role);
    if (bold) views::setFont(*label, views::systemFont(size, Pango::Weight::BOLD));
    return label;
}

// A small note under a control: 10 points, tertiary, wrapped at words within `width` pixels.
Gtk::Label* makeHint(std::string_view text, int width) {
    auto* label = makeLabel(text, false, 10, Tone::tertiaryText);
    label->set_wrap(true);
    label->set_wrap_mode(Pango::WrapMode::WORD);
    label->set_xalign(0);
    // Wrapping needs a limit to wrap at, and the label takes it in characters, not pixels: a width
    // of 240 gives 240 / 6 = 40 characters.
    label->set_halign(Gtk::Align::START);
    // A monospaced 10-point letter is about 6 pixels wide.
    label->set_max_width_chars(width / 6);
    return label;
}

Gtk::Widget* space(int height) {
    auto* box = Gtk::make_managed<Gtk::Box>();
    // A width of -1 sets no minimum, so the gap does not widen the panel.
    box->set_size_request(-1, height);
    return box;
}

// Each word with its first letter in upper case and the rest in lower case ("WARN" -> "Warn").
std::string capitalized(std::string_view text) {
    std::string result;
    bool wordStart = true;
    // Walks over characters, not bytes, so letters outside ASCII change case correctly as well.
    for (gunichar c : Glib::ustring(std::string(text))) {
        const gunichar shown = wordStart ? g_unichar_toupper(c) : g_unichar_tolower(c);
        result += Glib::ustring(1, shown).raw();
        // Only white space starts a new word. A letter after a hyphen stays in lower case, so
        // "all-time" would become "All-time".
        wordStart = g_unichar_isspace(c);
    }
    return result;
}

// Turns a title into its stored form, "Block" into "block"; capitalized is the way back when the
// value is loaded.
std::string lowerCased(std::string_view text) { return Glib::ustring(std::string(text)).lowercase().raw(); }

// The match is exact, including case. An unknown title gives GTK_INVALID_LIST_POSITION, which a
// drop-down takes as "nothing selected", so a stored value outside the list shows as an empty
// choice and not as a wrong one.
guint positionOf(const std::vector<std::string>& titles, std::string_view title) {
    const auto found = std::find(titles.begin(), titles.end(), title);
    return found == titles.end() ? GTK_INVALID_LIST_POSITION : static_cast<guint>(found - titles.begin());
}

// The key's default as the key table writes it.
double defaultNumber(controller::NumberConfigKey key) {
    // A default that does not parse as a number counts as 0.
    return controller::parseConfigNumber(key.row().defaultValue).value_or(0);
}

// The number as a whole number, none when it is too large to be one.
std::optional<long long> truncated(double value) {
    // The limit lies just below 2^63, about 9.22e18, where the cast to long long would be
    // undefined. Writing the test as a negated "less than" also refuses NaN, since each comparison
    // with NaN is false.
    if (!(std::fabs(value) < 9.2e18)) return std::nullopt;
    return static_cast<long long>(value);
}

}  // namespace

SettingsPanel::SettingsPanel(const PanelContext& context)
    : Gtk::Box(Gtk::Orientation::VERTICAL),
      bridge_(context.bridge),
      configuration_(context.stores.configuration),
      planLimits_(context.planLimits) {
    // The controls must exist before loadValues, which goes through their pointers without
    // checking them.
    setupViews();
    loadValues();
    // A change the panel made itself shows already; reloading the controls under the user's
    // hands would only get in the way of the next click.
    configuration_.signalChanged().connect(sigc::track_obj(
        [this](const controller::Configuration::Keys& keys) {
            if (!storing_ && !keys.empty()) changes_.changed();
        },
        changes_));
    // The plan record decides whether the enterprise cost row is visible, so a new record matters
    // here as much as a changed setting.
    changes_.listen(planLimits_.signalChanged());
}

// The leave handlers capture this and use its members. Members are destroyed before the Gtk::Box
// base, so a handler still connected at that point would run on a panel that is already half gone.
SettingsPanel::~SettingsPanel() {
    // The fields lose the focus while the window takes its children down: too late to store.
    for (auto& connection : fieldLeaves_) connection.disconnect();
}

// Counts from 1000 up are cut to whole thousands, not rounded: 999 stays "999", 25000 becomes
// "25K" and 1999 becomes "1K".
std::string SettingsPanel::formatScrollback(long long lines) {
    if (lines < 1000) return std::to_string(lines);
    return std::to_string(lines / 1000) + "K";
}

// Puts the interface family first, then the others in order. That family heads the list even when
// it is not among the names passed in, and it is skipped in the loop so that it cannot appear
// twice.
std::vector<std::string> SettingsPanel::orderFontFamilies(std::vector<std::string> families) {
    // Code-point order is the byte order of UTF-8; composed forms make "A" + ring and "Å" one.
    std::vector<std::pair<std::string, std::string>> keyed;
    for (auto& family : families) {
        if (family == views::kInterfaceFontFamily) continue;
        // The normalized form serves as sort key only. The name itself is kept as it came, because
        // it is what gets shown and stored.
        std::string key = Glib::ustring(family).normalize(Glib::NormalizeMode::DEFAULT_COMPOSE).raw();
        keyed.emplace_back(std::move(key), std::move(family));
    }
    // A stable sort keeps families whose keys are equal in the order they were passed in.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> ordered{std::string(views::kInterfaceFontFamily)};
    for (auto& [key, family] : keyed) ordered.push_back(std::move(family));
    return ordered;
}

// Has three outcomes: blank input gives an empty string, which is accepted and clears the setting;
// a positive number gives that amount with two decimals, so " 12.5 " becomes "12.50"; anything
// else gives nullopt, which tells the caller to store nothing.
std::optional<std::string> SettingsPanel::enterpriseCostText(std::string_view typed) {
    const std::string_view text = base::trim_spaces_and_tabs(typed);
    if (text.empty()) return std::string();
    const auto amount = controller::parseConfigNumber(text);
    if (!amount || *amount <= 0) return std::nullopt;
    return fmt::format("{:.2f}", *amount);
}

void SettingsPanel::setupViews() {
    PanelKit::installStyle();
    add_css_class(std::string(KessaTheme::cssClass(Tone::sidebarBackground)));
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    // With horizontal scrolling off, the content's minimum width becomes the panel's, so long
    // notes have to wrap instead of running on.
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_has_frame(false);
    scroller->set_vexpand(true);
    // The wheel scrolls the panel, whatever lies under the pointer: a slider that took it would
    // change a setting unasked while the user only meant to move down the list.
    auto wheel = Gtk::EventControllerScroll::create();
    wheel->set_flags(Gtk::EventControllerScroll::Flags::VERTICAL);
    // In the capture phase the scroller sees the wheel event before the widgets inside it do.
    // Returning true from the handler then ends the event, so it does not reach a slider.
    wheel->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    wheel->signal_scroll().connect(
        [scroller](double, double dy) {
            auto adjustment = scroller->get_vadjustment();
            // The scrolled window's own step for one turn of the wheel.
            adjustment->set_value(adjustment->get_value() + dy * std::pow(adjustment->get_page_size(), 2.0 / 3.0));
            return true;
        },
        false);
    scroller->add_controller(wheel);
    auto* stack = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    stack->set_margin_top(12);
    stack->set_margin_start(12);
    stack->set_margin_bottom(20);
    stack->set_margin_end(12);
    scroller->set_child(*stack);
    append(*scroller);

    auto* title = makeLabel("Settings", true, 14);
    title->set_margin_bottom(12);
    stack->append(*title);

    stack->append(*makeSectionHeader("Font"));
    // Starts without titles, since the families come from the font map; populateFontFamilies
    // supplies the model right after.
    fontFamilyPopup_ = makePopup({}, &SettingsPanel::fontFamilyChanged);
    populateFontFamilies();
    stack->append(*makeFormRow("Family", *fontFamilyPopup_));
    terminalFontSizeSlider_ = makeSlider(6, 72, 1, &SettingsPanel::terminalFontSizeChanged);
    terminalFontSizeValue_ = makeLabel("", false, 11);
    stack->append(*makeSliderRow("Terminal Font Size", *terminalFontSizeSlider_, *terminalFontSizeValue_));
    // The note has to be registered here under the key that loadValues uses, because showRangeNote
    // looks it up by that key and rangeNote throws when it is missing.
    stack->append(*makeRangeNote("font-size"));
    uiTextSizeSlider_ = makeSlider(8, 24, 1, &SettingsPanel::uiTextSizeChanged);
    uiTextSizeValue_ = makeLabel("", false, 11);
    stack->append(*makeSliderRow("UI Text Size", *uiTextSizeSlider_, *uiTextSizeValue_));
    stack->append(*makeRangeNote("ui-font-size"));
    fontColorWell_ = Gtk::make_managed<Gtk::ColorButton>();
    fontColorWell_->set_size_request(44, 24);
    fontColorWell_->set_halign(Gtk::Align::START);
    // Only the user's choice is reported here, never a colour set from code.
    fontColorWell_->signal_color_set().connect([this] { fontColorChanged(); });
    stack->append(*makeFormRow("Terminal Font Color", *fontColorWell_));

    stack->append(*makeSectionHeader("Terminal"));
    scrollbackSlider_ = makeSlider(1000, 100000, 1000, &SettingsPanel::scrollbackChanged);
    scrollbackValue_ = makeLabel("", false, 11);
    stack->append(*makeSliderRow("Scrollback Limit", *scrollbackSlider_, *scrollbackValue_));
    stack->append(*makeRangeNote("scrollback-limit"));

    stack->append(*makeSectionHeader("Behavior"));
    stack->append(*makeFormRow("Confirm Close", *makeSwitch("confirm-close", &SettingsPanel::confirmCloseChanged)));

    stack->append(*makeSectionHeader("Link Handling"));
    stack->append(
        *makeFormRow("Open URLs in App", *makeSwitch("urls-open-in-app", &SettingsPanel::openUrlInAppChanged)));
    stack->append(*makeFormRow("Open URLs in Browser",
                               *makeSwitch("urls-open-in-browser", &SettingsPanel::openUrlInBrowserChanged)));

    stack->append(*makeSectionHeader("Cost Display"));
    costScopePopup_ = makePopup(kCostScopes, &SettingsPanel::costScopeChanged);
    stack->append(*makeFormRow("Cost Display Scope", *costScopePopup_));

    stack->append(*makeSectionHeader("Security"));
    sensitiveDataPopup_ = makePopup(kSensitiveDataPolicies, &SettingsPanel::sensitiveDataChanged);
    stack->append(*makeFormRow("Sensitive Data Policy", *sensitiveDataPopup_));
    stack->append(*makeFormRow("Audit Claude Code Sessions",
                               *makeSwitch("audit-claude-code-sessions", &SettingsPanel::auditCodeSessionsChanged)));
    stack->append(*makeFormRow("Audit Claude App Chats",
                               *makeSwitch("audit-claude-app-chats", &SettingsPanel::auditAppChatsChanged)));
    stack->append(*makeHint("Uses OAuth token from ~/.claude/.credentials.json", 240));

    stack->append(*makeSectionHeader("Agent Queue"));
    queueModePopup_ = makePopup(kQueueModes, &SettingsPanel::queueModeChanged);
    stack->append(*makeFormRow("Processing Mode", *queueModePopup_));
    // The two text rows: label, field and a note under it; both start hidden.
    const auto fieldRow = [&](std::string_view text, Gtk::Entry& field, std::string_view note) {
        auto* row = static_cast<Gtk::Box*>(makeFormRow(text, field));
        row->append(*makeHint(note, 240));
        row->set_visible(false);
        stack->append(*row);
        return row;
    };
    queueScheduleField_ = makeField("Mon:09:00,Wed:14:00");
    scheduleRow_ = fieldRow("Schedule", *queueScheduleField_, "Format: Day:HH:MM (e.g. Mon:09:00,Fri:18:00)");
    enterpriseCostField_ = makeField("200.00");
    enterpriseCostRow_ = fieldRow("Enterprise Monthly Cost ($)", *enterpriseCostField_,
                                  "Your per-seat monthly cost. Default: $200 (worst-case estimate).");

    stack->append(*space(16));
    // The file names come from PanelKit, so the note names the files in use and not a fixed path.
    const auto files = PanelKit::settingsFiles();
    stack->append(*makeHint(fmt::format("Changes apply immediately and are saved with the session ({}). "
                                        "Settings in {} override them whenever that file changes.",
                                        files.session, files.config),
                            280));
}

Gtk::Widget* SettingsPanel::makeSectionHeader(std::string_view title) {
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    header->set_size_request(-1, 32);
    auto* line = views::ViewFactories::makeDivider();
    line->set_margin_top(8);
    header->append(*line);
    // The title is put in upper case here, so callers pass it in ordinary spelling.
    auto* label = makeLabel(Glib::ustring(std::string(title)).uppercase().raw(), true, 10, Tone::tertiaryText);
    // Expanding while aligned to the end pushes the text to the bottom of the 32-pixel header,
    // away from the divider above it.
    label->set_vexpand(true);
    label->set_valign(Gtk::Align::END);
    header->append(*label);
    return header;
}

// Stacks the label above the control. Drop-downs and entries get a common minimum width of 160 so
// that they line up; switches, the colour button and slider lines keep the size they came with.
Gtk::Widget* SettingsPanel::makeFormRow(std::string_view text, Gtk::Widget& control) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    row->append(*makeLabel(text, false, 11, Tone::secondaryText));
    if (dynamic_cast<Gtk::DropDown*>(&control) || dynamic_cast<Gtk::Entry*>(&control))
        control.set_size_request(160, -1);
    control.set_halign(Gtk::Align::START);
    row->append(control);
    return row;
}

Gtk::Widget* SettingsPanel::makeSliderRow(std::string_view text, Gtk::Scale& slider, Gtk::Label& valueLabel) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    slider.set_size_request(140, -1);
    slider.set_hexpand(true);
    line->append(slider);
    valueLabel.set_xalign(1);
    // A fixed minimum width with right-aligned text keeps the slider from changing length while
    // its value goes from "9pt" to "10pt".
    valueLabel.set_size_request(44, -1);
    line->append(valueLabel);
    auto* row = static_cast<Gtk::Box*>(makeFormRow(text, *line));
    // Must come after makeFormRow, which aligns each control to the start. Without this the line
    // would shrink to its natural width and the slider could not expand.
    line->set_halign(Gtk::Align::FILL);
    return row;
}

// The handler is connected after the range and increments are set. Setting a range can move the
// value into it and emit value-changed, which should not reach an action that stores a setting.
Gtk::Scale* SettingsPanel::makeSlider(double minimum, double maximum, double step, void (SettingsPanel::*action)()) {
    auto* slider = Gtk::make_managed<Gtk::Scale>(Gtk::Orientation::HORIZONTAL);
    slider->set_range(minimum, maximum);
    slider->set_increments(step, step * 10);  // the arrow keys and Page Up/Down
    slider->set_draw_value(false);
    // Sent continuously while dragged.
    slider->signal_value_changed().connect([this, action] {
        if (!loading_) (this->*action)();
    });
    return slider;
}

Gtk::DropDown* SettingsPanel::makePopup(const std::vector<std::string>& titles, void (SettingsPanel::*action)()) {
    auto* popup = Gtk::make_managed<Gtk::DropDown>(std::vector<Glib::ustring>(titles.begin(), titles.end()));
    // The property changes both when the user picks an entry and when code selects one, so
    // loading_ has to tell the two apart.
    popup->property_selected().signal_changed().connect([this, action] {
        if (!loading_) (this->*action)();
    });
    return popup;
}

// Besides making the switch, records it under its key. That list is what lets loadValues set the
// switches in one loop and storeSwitch find the one to read.
Gtk::Switch* SettingsPanel::makeSwitch(controller::BoolConfigKey key, void (SettingsPanel::*action)()) {
    auto* control = Gtk::make_managed<Gtk::Switch>();
    control->property_active().signal_changed().connect([this, action] {
        if (!loading_) (this->*action)();
    });
    toggles_.push_back({key, control});
    return control;
}

// Text is stored when editing ends, by Enter or by leaving the field, and not at each keystroke,
// so half-typed values do not reach the configuration. Pressing Enter and then leaving ends the
// editing twice, which stores the same text again.
Gtk::Entry* SettingsPanel::makeField(std::string_view placeholder) {
    auto* field = Gtk::make_managed<Gtk::Entry>();
    field->set_placeholder_text(std::string(placeholder));
    views::setFont(*field, views::interfaceFont(11));
    field->signal_activate().connect([this, field] { controlTextDidEndEditing(*field); });
    auto focus = Gtk::EventControllerFocus::create();
    // The connection is kept so that the destructor can cut it.
    fieldLeaves_.push_back(focus->signal_leave().connect([this, field] { controlTextDidEndEditing(*field); }));
    field->add_controller(focus);
    return field;
}

void SettingsPanel::populateFontFamilies() {
    std::vector<std::string> names;
    for (const auto& family : get_pango_context()->get_font_map()->list_families())
        if (family->is_monospace()) names.push_back(family->get_name().raw());
    // fontFamilies_ holds the names in the same order as the model below, which is why a position
    // in the drop-down can be used as an index into it in fontFamilyChanged.
    fontFamilies_ = orderFontFamilies(std::move(names));
    fontFamilyPopup_->set_model(Gtk::StringList::create(std::vector<Glib::ustring>(fontFamilies_.begin(), fontFamilies_.end())));
}

void SettingsPanel::reload() {
    changes_.refreshed();
    loadValues();
}

// Copies the configuration into the controls. The handlers stay muted for the whole pass, since
// setting a control emits the same signals as a user's change and would write each value straight
// back.
void SettingsPanel::loadValues() {
    loading_ = true;
    fontFamilyPopup_->set_selected(positionOf(fontFamilies_, configuration_.text("font-family")));
    showPoints("font-size", *terminalFontSizeSlider_, *terminalFontSizeValue_);
    showPoints("ui-font-size", *uiTextSizeSlider_, *uiTextSizeValue_);
    // Stored text that is not a readable colour shows as opaque white.
    fontColorWell_->set_rgba(KessaTheme::colorFromHex(configuration_.text("terminal-foreground"))
                                 .value_or(Gdk::RGBA(1.0, 1.0, 1.0, 1.0)));
    const double scrollback = configuration_.number("scrollback-limit");
    // The slider stops at its ends but the label does not: a limit of 200000 puts the knob at
    // 100000 while the label reads "200K".
    scrollbackSlider_->set_value(scrollback);
    scrollbackValue_->set_text(formatScrollback(static_cast<long long>(scrollback)));
    showRangeNote("scrollback-limit", scrollbackValue_->get_text());
    for (const Toggle& toggle : toggles_) toggle.control->set_active(configuration_.boolValue(toggle.key));
    // Anything other than "all-time" shows as Session, so this drop-down is not left without a
    // choice, unlike the two below.
    costScopePopup_->set_selected(configuration_.text("cost-display-scope") == "all-time" ? 1 : 0);
    sensitiveDataPopup_->set_selected(
        positionOf(kSensitiveDataPolicies, capitalized(configuration_.text("sensitive-data-policy"))));
    queueModePopup_->set_selected(positionOf(kQueueModes, capitalized(configuration_.text("queue-mode"))));
    // Has to follow the selection of the queue mode, because it reads the mode from the drop-down
    // and not from the configuration. With loading_ set, queueModeChanged does not make this call.
    updateScheduleVisibility();
    showFieldText(*queueScheduleField_, configuration_.text("queue-schedule"));
    showFieldText(*enterpriseCostField_, configuration_.text("enterprise-monthly-cost"));
    // The plan name is compared without regard to case, and the row is checked again on each load
    // because the plan can change while the panel is open.
    enterpriseCostRow_->set_visible(lowerCased(planLimits_.record().planName) == "enterprise");
    loading_ = false;
}

void SettingsPanel::showPoints(controller::NumberConfigKey key, Gtk::Scale& slider, Gtk::Label& valueLabel) {
    // The size in force, as the views read it: a stored value they do not take shows their default.
    double value = configuration_.number(key);
    auto whole = truncated(value);
    if (!whole) {
        // Too large for a whole number of points: shown as the key's default.
        value = defaultNumber(key);
        whole = static_cast<long long>(value);
    }
    slider.set_value(value);
    // The label drops the fraction while the slider receives the full value: 13.5 shows as "13pt".
    valueLabel.set_text(std::to_string(*whole) + "pt");
    showRangeNote(key, valueLabel.get_text());
}

Gtk::Label* SettingsPanel::makeRangeNote(controller::NumberConfigKey key) {
    auto* note = makeHint("", 240);
    note->set_visible(false);
    rangeNotes_.push_back({key, note});
    return note;
}

// Looks the label up by key. A key without a note is a programming mistake, so it throws instead
// of leaving a bad stored value unexplained.
Gtk::Label& SettingsPanel::rangeNote(controller::NumberConfigKey key) {
    for (const RangeNote& note : rangeNotes_)
        if (note.key == key) return *note.label;
    throw std::out_of_range("no range note for " + std::string(key.name()));
}

// Explains why the value in force differs from the stored one. It works on the raw stored text,
// since the number read elsewhere no longer shows what was written; a key that is not stored, or
// has no problem, hides the note.
void SettingsPanel::showRangeNote(controller::NumberConfigKey key, const std::string& applied) {
    const auto& values = configuration_.values();
    const auto stored = values.find(std::string(key.name()));
    const auto problem = stored == values.end() ? std::nullopt : controller::configNumberProblem(key.row(), stored->second);
    Gtk::Label& note = rangeNote(key);
    note.set_visible(problem.has_value());
    if (!problem) return;
    // A value from the configuration file may be any length.
    std::string shown = Glib::ustring(stored->second).substr(0, kShownStoredLength).raw();
    if (shown.size() < stored->second.size()) shown += "\u2026";
    note.set_text(fmt::format("The stored value \"{}\" {}; {} applies.", shown, *problem, applied));
}

// Leaves a field alone while the user is typing in it, so a reload cannot replace unfinished text.
void SettingsPanel::showFieldText(Gtk::Entry& field, const std::string& text) {
    auto* root = field.get_root();
    auto* focus = root ? root->get_focus() : nullptr;
    // The focus usually sits on the text widget inside the entry and not on the entry itself, so
    // the ancestor test is the one that normally applies. A field not yet in a window has no root
    // and counts as unfocused.
    if (focus && (focus == &field || focus->is_ancestor(field))) return;
    // Setting equal text is avoided because it would still reset the cursor and selection.
    if (field.get_text().raw() != text) field.set_text(text);
}

void SettingsPanel::updateScheduleVisibility() {
    const guint selected = queueModePopup_->get_selected();
    // The size test comes first: with nothing selected the position is GTK_INVALID_LIST_POSITION,
    // which must not be used as an index.
    scheduleRow_->set_visible(selected < kQueueModes.size() && kQueueModes[selected] == "Scheduled");
}

// The one way out for all the handlers. storing_ covers just the duration of the call, so it
// silences the change signals that are emitted while setConfigValue runs.
void SettingsPanel::store(controller::AnyConfigKey key, const std::string& value) {
    storing_ = true;
    bridge_.setConfigValue(std::string(key.name()), value);
    storing_ = false;
}

Gtk::Switch& SettingsPanel::switchFor(controller::BoolConfigKey key) {
    for (const Toggle& toggle : toggles_)
        if (toggle.key == key) return *toggle.control;
    throw std::out_of_range("no switch for " + std::string(key.name()));
}

void SettingsPanel::storeSwitch(controller::BoolConfigKey key) { store(key, switchFor(key).get_active() ? "true" : "false"); }

// Reads the slider as whole points, cutting any fraction: a drag to 13.6 shows "13pt" and stores
// "13". The label is set here because the panel does not reload after its own change.
void SettingsPanel::storePoints(controller::NumberConfigKey key, Gtk::Scale& slider, Gtk::Label& valueLabel) {
    const auto points = static_cast<long long>(slider.get_value());
    valueLabel.set_text(std::to_string(points) + "pt");
    store(key, std::to_string(points));
}

void SettingsPanel::fontFamilyChanged() {
    const guint selected = fontFamilyPopup_->get_selected();
    if (selected < fontFamilies_.size()) store("font-family", fontFamilies_[selected]);
}

void SettingsPanel::terminalFontSizeChanged() {
    storePoints("font-size", *terminalFontSizeSlider_, *terminalFontSizeValue_);
}

void SettingsPanel::uiTextSizeChanged() { storePoints("ui-font-size", *uiTextSizeSlider_, *uiTextSizeValue_); }

void SettingsPanel::fontColorChanged() {
    store("terminal-foreground", KessaTheme::hexFromColor(fontColorWell_->get_rgba()));
}

void SettingsPanel::scrollbackChanged() {
    // Dragging can stop between steps, so the value is cut down to a full thousand: 45700 / 1000
    // gives 45, which stores 45000 and shows "45K".
    const long long lines = static_cast<long long>(scrollbackSlider_->get_value() / 1000) * 1000;
    scrollbackValue_->set_text(formatScrollback(lines));
    store("scrollback-limit", std::to_string(lines));
}

void SettingsPanel::confirmCloseChanged() { storeSwitch("confirm-close"); }
void SettingsPanel::openUrlInAppChanged() { storeSwitch("urls-open-in-app"); }
void SettingsPanel::openUrlInBrowserChanged() { storeSwitch("urls-open-in-browser"); }
void SettingsPanel::auditCodeSessionsChanged() { storeSwitch("audit-claude-code-sessions"); }
void SettingsPanel::auditAppChatsChanged() { storeSwitch("audit-claude-app-chats"); }

void SettingsPanel::costScopeChanged() {
    store("cost-display-scope", costScopePopup_->get_selected() == 1 ? "all-time" : "session");
}

void SettingsPanel::sensitiveDataChanged() {
    const guint selected = sensitiveDataPopup_->get_selected();
    if (selected < kSensitiveDataPolicies.size())
        store("sensitive-data-policy", lowerCased(kSensitiveDataPolicies[selected]));
}

void SettingsPanel::queueModeChanged() {
    const guint selected = queueModePopup_->get_selected();
    if (selected >= kQueueModes.size()) return;
    store("queue-mode", lowerCased(kQueueModes[selected]));
    // The panel ignores its own configuration changes, so no reload will show or hide the schedule
    // row; it has to be done here.
    updateScheduleVisibility();
}

// Both text fields end here, told apart by address. The schedule is stored just as typed, while
// the cost goes through enterpriseCostText first.
void SettingsPanel::controlTextDidEndEditing(Gtk::Entry& field) {
    if (&field == queueScheduleField_) {
        store("queue-schedule", field.get_text().raw());
    } else if (&field == enterpriseCostField_) {
        // Refused text stores nothing, and the field shows what is stored again.
        const auto text = enterpriseCostText(field.get_text().raw());
        if (text) store("enterprise-monthly-cost", *text);
        const std::string shown = configuration_.text("enterprise-monthly-cost");
        // Writes to the field directly and not through showFieldText, which would skip it after
        // Enter because the field still has the focus. This is also how a typed "200" turns into
        // the stored "200.00".
        if (field.get_text().raw() != shown) field.set_text(shown);
    }
}

}  // namespace kessa::app::panels
