// The settings panel over a real CoreBridge: what each control shows for a stored value (and for
// none), what each change stores, the text fields' rules, and the font family list.
#include <gtkmm/colorbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scale.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/stringobject.h>
#include <gtkmm/switch.h>
#include <pangomm/fontmap.h>

#include "kessa/app/panels/settings_panel.hpp"
#include "kessa/base/time.hpp"
#include "panels_test.hpp"

namespace {

using kessa::app::controller::TokenLimitsDTO;
using kessa::app::panels::SettingsPanel;
using kessa::app::views::KessaTheme::hexFromColor;
using Config = std::map<std::string, std::string>;

// The title of the drop-down's selected item; "" when none is selected.
std::string selectedTitle(Gtk::DropDown& popup) {
    // The cast gives null both for no selection and for an item that is not a string object, so
    // either one reads as "".
    auto item = std::dynamic_pointer_cast<Gtk::StringObject>(popup.get_selected_item());
    return item ? item->get_string().raw() : "";
}

// The order here is the order of Shown::switches. kDefaults and the boolean check in
// StoredValuesShowAsTheControllerReadsThem list their true and false values by the same positions,
// so a key added or moved here needs both changed with it.
constexpr kessa::app::controller::BoolConfigKey kSwitchKeys[] = {
    "confirm-close", "urls-open-in-app", "urls-open-in-browser", "audit-claude-code-sessions", "audit-claude-app-chats"};

// What the controls show, as the user reads them: value labels and pop-up titles.
struct Shown {
    // The defaulted comparison covers each member, so a test that expects one change to kDefaults
    // also proves that the other controls kept their state. Both shown() and kDefaults fill the
    // members by position, so their order matters.
    std::string family, fontSize, uiSize, colour, scrollback;
    std::vector<bool> switches;
    std::string costScope, sensitiveData, queueMode;
    bool scheduleRow;
    std::string schedule, enterpriseCost;
    bool operator==(const Shown&) const = default;
};

class SettingsPanelTest : public PanelsTest {
protected:
    // The counter is connected once the panel is up, so `reports` leaves out anything announced
    // while it was being built. Each call adds another handler; tests that build panels in a loop
    // call remake() first, or one change could be counted twice.
    SettingsPanel& settingsPanel() {
        auto& shown = showPanel<SettingsPanel>(context());
        bridge->configuration().signalChanged().connect([this](const auto&) { ++reports; });
        return shown;
    }
    // Writes through the bridge and not through the controls. Tests either store before they build
    // the panel or call reload() afterwards, so that the controls have read the values before they
    // are checked.
    void store(const Config& values) {
        for (const auto& [key, value] : values) bridge->setConfigValue(key, value);
    }
    // The plan the credentials name by their subscription ("enterprise": "Enterprise").
    void setPlan(const std::string& subscription) { planFrom({{"subscriptionType", subscription}}); }
    static Shown shown(SettingsPanel& panel) {
        // The empty braces in the middle stand for `switches`, which the loop below fills in the
        // order of kSwitchKeys.
        Shown s{selectedTitle(panel.fontFamilyPopup()), panel.terminalFontSizeValue().get_text(),
                panel.uiTextSizeValue().get_text(), hexFromColor(panel.fontColorWell().get_rgba()),
                panel.scrollbackValue().get_text(), {}, selectedTitle(panel.costScopePopup()),
                selectedTitle(panel.sensitiveDataPopup()), selectedTitle(panel.queueModePopup()),
                panel.scheduleRow().get_visible(), panel.queueScheduleField().get_text(),
                panel.enterpriseCostField().get_text()};
        for (const auto key : kSwitchKeys) s.switches.push_back(panel.switchFor(key).get_active());
        return s;
    }
    // Turns the mouse wheel over the panel until `widget` lies wholly inside the window.
    bool scrollTo(Gtk::Widget& widget) {
        // The redraw comes first in each round because the coordinates below depend on the layout
        // after the last wheel turn. The bound of 40 rounds ends the search for a widget that can
        // never fit, such as one taller than the window, and the result is then false.
        for (int i = 0; i < 40; ++i) {
            testing_support::ui::redraw(*window);
            double x = 0, top = 0, bottom = 0;
            if (widget.translate_coordinates(*window, 0, 0, x, top) &&
                widget.translate_coordinates(*window, 0, widget.get_height(), x, bottom) && top >= 0 &&
                bottom <= window->get_height())
                return true;
            // Buttons 4 and 5 are wheel up and wheel down. In a window 600 high, a widget whose
            // top is at -20 needs a turn up; one reaching from 590 to 620 has a top that is not
            // negative, so it gets a turn down.
            if (!testing_support::ui::click(*window, 4, window->get_height() / 2, top < 0 ? 4 : 5)) return false;
        }
        return false;
    }
    // Types into a field as the user does: click, select all, type, then `end` ("Return", "Tab").
    void typeInto(Gtk::Entry& field, const std::string& text, const std::string& end) {
        // The ASSERT macros return from the function they stand in, which is why this helper
        // returns void. A failure here ends the typing but not the calling test, whose own checks
        // still run.
        ASSERT_TRUE(scrollTo(field));
        ASSERT_TRUE(testing_support::ui::clickWidget(field));
        // A Gtk::Entry hands the keyboard focus to the text widget inside it, so the window's
        // focus is a descendant of the field and never the field itself. Keys are sent to the
        // window, and would go elsewhere if sent before the focus has arrived.
        ASSERT_TRUE(testing_support::ui::runUntil([&] {
            auto* focus = window->get_focus();
            return focus && focus->is_ancestor(field);
        }));
        ASSERT_TRUE(testing_support::ui::pressKey(*window, "ctrl+a"));
        ASSERT_TRUE(testing_support::ui::pressKey(*window, "BackSpace"));
        if (!text.empty()) {
            ASSERT_TRUE(testing_support::ui::typeText(*window, text));
        }
        // The ending key must wait until the typed text has reached the field, or the edit could
        // end with only part of it.
        ASSERT_TRUE(testing_support::ui::runUntil([&] { return field.get_text().raw() == text; }));
        // An empty `end` leaves the edit open with the focus still in the field, which the tests
        // of a reload during typing and of leaving the field depend on.
        if (!end.empty()) {
            ASSERT_TRUE(testing_support::ui::pressKey(*window, end));
        }
        // The condition is never true, so this simply runs the main loop for 100 ms and ignores
        // the timeout. It gives the ending key time to take effect, so callers can read the
        // configuration straight away.
        testing_support::ui::runUntil([] { return false; }, std::chrono::milliseconds(100));
    }
    // Counts change signals from the configuration. Tests set it to 0 just before the step they
    // measure.
    int reports = 0;
    // Plan limits of the test's own, handed to a panel; the base's TearDown drops the panel first.
    std::unique_ptr<kessa::app::controller::PlanLimits> ownLimits;
};

// The switches stand in the order of kSwitchKeys: opening URLs in the browser and auditing app
// chats start off, the other three on. The schedule row is hidden because the mode is Automatic.
const Shown kDefaults{
    "JetBrains Mono NL", "14pt", "13pt", "#e4e4e7", "10K", {true, true, false, true, false},
    "Session", "Warn", "Automatic", false, "", ""};

TEST_F(SettingsPanelTest, AnEmptyMapShowsEveryDefaultAndStaysEmpty) {
    auto& panel = settingsPanel();
    EXPECT_EQ(shown(panel), kDefaults);
    // Setting a control from code can fire the same signal as a user's change. If a reload let
    // that through, the defaults would be written back; the empty map and the zero count below
    // rule it out, also for a second reload.
    panel.reload();
    panel.reload();
    EXPECT_EQ(shown(panel), kDefaults);
    EXPECT_TRUE(bridge->configuration().values().empty()) << "showing a default stores nothing";
    EXPECT_EQ(reports, 0);
    EXPECT_FALSE(panel.enterpriseCostRow().get_visible());

    const auto texts = textsOf(panel);
    for (const char* text : {"Settings", "FONT", "Family", "Terminal Font Size", "UI Text Size", "Terminal Font Color",
                             "TERMINAL", "Scrollback Limit", "BEHAVIOR", "Confirm Close", "LINK HANDLING",
                             "Open URLs in App", "Open URLs in Browser", "COST DISPLAY", "Cost Display Scope",
                             "SECURITY", "Sensitive Data Policy", "Audit Claude Code Sessions", "Audit Claude App Chats",
                             "Uses OAuth token from ~/.claude/.credentials.json", "AGENT QUEUE", "Processing Mode",
                             "14pt", "13pt", "10K", "Session", "Warn", "Automatic"})
        EXPECT_TRUE(has(texts, text)) << text;
    EXPECT_FALSE(has(texts, "Schedule")) << "the schedule row starts hidden";
    auto shot = screenshot("defaults");
    ASSERT_TRUE(shot);
    // The colour well shows the default text colour somewhere in the panel.
    const auto well = testing_support::ui::rgb255(0xe4 / 255.0, 0xe4 / 255.0, 0xe7 / 255.0);
    bool found = false;
    // Both loop conditions test `found`, so the first matching pixel ends the whole scan and not
    // just its row.
    for (int y = 0; y < shot->height() && !found; ++y)
        for (int x = 0; x < shot->width() && !found; ++x) found = shot->at(x, y).near(well, 3);
    EXPECT_TRUE(found) << shot->file();
}

TEST_F(SettingsPanelTest, StoredValuesShowAsTheControllerReadsThem) {
    struct Case {
        Config stored;
        // A pointer to member lets a row name the one control expected to differ from kDefaults.
        // It reaches only the string members, so the switches are checked separately after the
        // loop.
        std::string Shown::*field;
        std::string expected;
    };
    // The rows pin down rules that differ from key to key. Sizes lose their fraction (16.9 shows
    // 16pt) and thousands are cut, not rounded (2500 shows 2K). An unknown cost scope falls back
    // to Session, while an unknown policy or font family selects nothing. The policy and queue
    // mode ignore case, but the cost scope does not. An unreadable colour shows white, not the
    // default grey. Free text such as the schedule and the cost shows exactly as stored.
    const std::vector<Case> cases{
        {{{"ui-font-size", "30"}}, &Shown::uiSize, "30pt"},  // the stored number, not the slider's end
        {{{"font-size", "abc"}}, &Shown::fontSize, "14pt"},
        {{{"font-size", "16.9"}}, &Shown::fontSize, "16pt"},
        {{{"font-size", "1e300"}}, &Shown::fontSize, "14pt"},
        {{{"ui-font-size", "x"}}, &Shown::uiSize, "13pt"},
        {{{"ui-font-size", "20"}}, &Shown::uiSize, "20pt"},
        {{{"scrollback-limit", "2500"}}, &Shown::scrollback, "2K"},
        {{{"scrollback-limit", "500"}}, &Shown::scrollback, "500"},
        {{{"scrollback-limit", "100000"}}, &Shown::scrollback, "100K"},
        // A stored value the views do not take shows what they use instead.
        {{{"scrollback-limit", "150000"}}, &Shown::scrollback, "10K"},
        {{{"scrollback-limit", "2500.5"}}, &Shown::scrollback, "10K"},
        {{{"ui-font-size", "0"}}, &Shown::uiSize, "13pt"},
        {{{"font-size", "100"}}, &Shown::fontSize, "14pt"},
        {{{"ui-font-size", "+15"}}, &Shown::uiSize, "15pt"},
        {{{"ui-font-size", "+-15"}}, &Shown::uiSize, "13pt"},
        {{{"terminal-foreground", "FF8000"}}, &Shown::colour, "#ff8000"},
        {{{"terminal-foreground", "orange"}}, &Shown::colour, "#ffffff"},
        {{{"cost-display-scope", "all-time"}}, &Shown::costScope, "All Time"},
        {{{"cost-display-scope", "ALL-TIME"}}, &Shown::costScope, "Session"},
        {{{"sensitive-data-policy", "BLOCK"}}, &Shown::sensitiveData, "Block"},
        {{{"sensitive-data-policy", "never"}}, &Shown::sensitiveData, ""},
        {{{"queue-mode", "MANUAL"}}, &Shown::queueMode, "Manual"},
        {{{"font-family", "No Such Family"}}, &Shown::family, ""},
        {{{"queue-schedule", " Mon:09:00 "}}, &Shown::schedule, " Mon:09:00 "},
        {{{"enterprise-monthly-cost", "oops"}}, &Shown::enterpriseCost, "oops"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.begin()->first + " = " + c.stored.begin()->second);
        // A fresh controller holding nothing else, and its panel.
        remake();
        auto& panel = settingsPanel();
        store(c.stored);
        // Storing the case's value may itself be reported, so the count starts again here and
        // measures the reload alone.
        reports = 0;
        panel.reload();
        Shown expected = kDefaults;
        expected.*c.field = c.expected;
        EXPECT_EQ(shown(panel), expected);
        EXPECT_EQ(bridge->configuration().values(), c.stored) << "a reload stores nothing";
        EXPECT_EQ(reports, 0);
    }
    // Booleans are true for exactly "true".
    auto& panel = dynamic_cast<SettingsPanel&>(*this->panel);
    // Two keys are left unset and keep their default of true. "TRUE" and "yes" both read as false,
    // so the expected list is false, true, true, true, false. Only the switches are compared,
    // because this panel still holds the value of the last case above.
    store({{"confirm-close", "TRUE"}, {"urls-open-in-browser", "true"}, {"audit-claude-app-chats", "yes"}});
    panel.reload();
    EXPECT_EQ(shown(panel).switches, (std::vector<bool>{false, true, true, true, false}));
}

// The panel shows the value in force, and says when a stored number is not it: the terminals
// keep as many lines, and the interface draws at the size, that the panel shows.
TEST_F(SettingsPanelTest, AStoredNumberNotInForceIsSaidSo) {
    struct Case {
        const char* key;
        const char* stored;
        // `shown` is the label's full text, unit included. An absent `note` means that the note
        // must be hidden.
        std::string shown;
        std::optional<std::string> note;
    };
    // A fraction counts against the scrollback limit but not against a font size: 2500.5 is "not a
    // whole number" for the first and merely out of range for the second. The ends of a range
    // belong to it, so 72 is accepted. The last row shows that a long stored value is quoted by
    // its first 24 characters and an ellipsis.
    const Case cases[] = {
        {"scrollback-limit", "150000", "10K", "The stored value \"150000\" is out of range (0 to 100000); 10K applies."},
        {"scrollback-limit", "2500.5", "10K", "The stored value \"2500.5\" is not a whole number; 10K applies."},
        {"scrollback-limit", "25000", "25K", std::nullopt},
        {"ui-font-size", "0", "13pt", "The stored value \"0\" is out of range (8 to 32); 13pt applies."},
        {"ui-font-size", "5000", "13pt", "The stored value \"5000\" is out of range (8 to 32); 13pt applies."},
        {"ui-font-size", "18", "18pt", std::nullopt},
        {"font-size", "big", "14pt", "The stored value \"big\" is not a number; 14pt applies."},
        {"font-size", "-3", "14pt", "The stored value \"-3\" is out of range (6 to 72); 14pt applies."},
        {"font-size", "2500.5", "14pt", "The stored value \"2500.5\" is out of range (6 to 72); 14pt applies."},
        {"font-size", "72", "72pt", std::nullopt},
        {"font-size", "123456789012345678901234567890x", "14pt",
         "The stored value \"123456789012345678901234\u2026\" is not a number; 14pt applies."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored);
        remake();
        auto& panel = settingsPanel();
        store({{c.key, c.stored}});
        panel.reload();
        const auto key = kessa::app::controller::NumberConfigKey::named(c.key);
        // Any key other than the first two falls through to the terminal font size, so a row with
        // a new number key needs its own branch here and in the format check below.
        Gtk::Label& value = key.name() == "scrollback-limit" ? panel.scrollbackValue()
                            : key.name() == "ui-font-size"   ? panel.uiTextSizeValue()
                                                             : panel.terminalFontSizeValue();
        EXPECT_EQ(value.get_text().raw(), c.shown);
        // What the views take, read the way they read it.
        const double inForce = bridge->configuration().number(key);
        // Formats the number that the configuration hands out and compares it with the label text
        // expected above. For a stored 150000 the number in force must be 10000, which gives
        // "10K"; a label that was right while the views used another number would fail here.
        EXPECT_EQ(c.shown, key.name() == "scrollback-limit" ? SettingsPanel::formatScrollback(static_cast<long long>(inForce))
                                                             : std::to_string(static_cast<long long>(inForce)) + "pt");
        Gtk::Label& note = panel.rangeNote(key);
        EXPECT_EQ(note.get_visible(), c.note.has_value());
        if (c.note) {
            EXPECT_EQ(note.get_text().raw(), *c.note);
        }
    }
    // Stored again within range, the note goes.
    auto& panel = dynamic_cast<SettingsPanel&>(*this->panel);
    // The loop ends on an unusable font size whose note is showing, so this proves that a note is
    // taken away again. It relies on the last row of the table being a font-size row with a note.
    store({{"font-size", "16"}});
    panel.reload();
    EXPECT_FALSE(panel.rangeNote("font-size").get_visible());
    EXPECT_EQ(panel.terminalFontSizeValue().get_text(), "16pt");
}

TEST_F(SettingsPanelTest, SlidersStoreWholeValuesAndShowThem) {
    struct Case {
        Gtk::Scale& (SettingsPanel::*slider)();
        Gtk::Label& (SettingsPanel::*label)();
        double dragged;
        std::string key, stored, shown;
    };
    // Dragged values are cut down to a whole step, not rounded to the nearest: 15.7 stores 15, and
    // 1999 stores 1000 because the scrollback moves in thousands.
    const std::vector<Case> cases{
        {&SettingsPanel::terminalFontSizeSlider, &SettingsPanel::terminalFontSizeValue, 15.7, "font-size", "15", "15pt"},
        {&SettingsPanel::uiTextSizeSlider, &SettingsPanel::uiTextSizeValue, 8.9, "ui-font-size", "8", "8pt"},
        {&SettingsPanel::scrollbackSlider, &SettingsPanel::scrollbackValue, 25400, "scrollback-limit", "25000", "25K"},
        {&SettingsPanel::scrollbackSlider, &SettingsPanel::scrollbackValue, 1999, "scrollback-limit", "1000", "1K"},
    };
    auto& panel = settingsPanel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " dragged to " + std::to_string(c.dragged));
        reports = 0;
        (panel.*c.slider)().set_value(c.dragged);  // what a drag ends in
        EXPECT_EQ(bridge->configuration().values().at(c.key), c.stored);
        EXPECT_EQ((panel.*c.label)().get_text().raw(), c.shown);
        // Exactly one report means the value was stored once. Moving the slider on to the cut
        // value must not store a second time.
        EXPECT_EQ(reports, 1);
        panel.reload();
        EXPECT_EQ((panel.*c.label)().get_text().raw(), c.shown);
    }
    // The arrow keys move a focused slider by one step: one point up from 15.
    panel.terminalFontSizeSlider().grab_focus();
    // The key press goes to whichever widget has the focus, so the slider must hold it first. The
    // step starts from the 15 stored by the first case above, which also ensures that at() finds
    // the key.
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return panel.terminalFontSizeSlider().has_focus(); }));
    ASSERT_TRUE(testing_support::ui::pressKey(*window, "Right"));
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return bridge->configuration().values().at("font-size") == "16"; }));
    EXPECT_EQ(panel.terminalFontSizeValue().get_text().raw(), "16pt");
}

TEST_F(SettingsPanelTest, TheWheelScrollsThePanelAndChangesNoSlider) {
    auto& panel = settingsPanel();
    auto& slider = panel.uiTextSizeSlider();
    testing_support::ui::redraw(*window);
    double x = 0, before = 0, after = 0;
    ASSERT_TRUE(slider.translate_coordinates(*window, slider.get_width() / 2.0, slider.get_height() / 2.0, x, before));
    // The wheel turns down with the pointer on the middle of the slider, the spot where a slider
    // would normally take the wheel for itself.
    ASSERT_TRUE(testing_support::ui::click(*window, static_cast<int>(x), static_cast<int>(before), 5));
    // Scrolling down moves the slider up in the window, so a smaller y than before shows that the
    // panel took the wheel.
    ASSERT_TRUE(testing_support::ui::runUntil([&] {
        double y = 0;
        return slider.translate_coordinates(*window, 0, slider.get_height() / 2.0, x, y) && (after = y) < before;
    })) << "the panel scrolled";
    EXPECT_EQ(panel.uiTextSizeValue().get_text().raw(), "13pt");
    EXPECT_TRUE(bridge->configuration().values().empty());
    EXPECT_EQ(reports, 0);
}

TEST_F(SettingsPanelTest, SwitchesAndPopUpsStoreTheirWords) {
    auto& panel = settingsPanel();
    for (const auto key : kSwitchKeys) {
        const std::string name(key.name());
        SCOPED_TRACE(name);
        const bool was = panel.switchFor(key).get_active();
        ASSERT_TRUE(testing_support::ui::clickWidget(panel.switchFor(key)));
        // The map starts empty, so the mere presence of the key tells that the click has been
        // handled; its value is then the opposite of the state read before the click.
        ASSERT_TRUE(testing_support::ui::runUntil([&] { return bridge->configuration().values().count(name) > 0; }));
        EXPECT_EQ(bridge->configuration().values().at(name), was ? "false" : "true");
    }
    struct Case {
        Gtk::DropDown& (SettingsPanel::*popup)();
        guint position;
        std::string key, stored;
    };
    const std::vector<Case> cases{
        {&SettingsPanel::costScopePopup, 1, "cost-display-scope", "all-time"},
        {&SettingsPanel::costScopePopup, 0, "cost-display-scope", "session"},
        {&SettingsPanel::sensitiveDataPopup, 2, "sensitive-data-policy", "block"},
        {&SettingsPanel::sensitiveDataPopup, 0, "sensitive-data-policy", "allow"},
        {&SettingsPanel::queueModePopup, 1, "queue-mode", "manual"},
        {&SettingsPanel::fontFamilyPopup, 0, "font-family", "JetBrains Mono NL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.stored);
        // Selecting the position that is already selected signals no change, so nothing would be
        // stored. The font family case needs this, since position 0 is its default. The count is
        // reset afterwards so that clearing the selection is not included.
        if ((panel.*c.popup)().get_selected() == c.position) (panel.*c.popup)().set_selected(GTK_INVALID_LIST_POSITION);
        reports = 0;
        (panel.*c.popup)().set_selected(c.position);
        EXPECT_EQ(bridge->configuration().values().at(c.key), c.stored);
        EXPECT_EQ(reports, 1);
    }
    // The colour well stores the chosen colour as "#rrggbb".
    panel.fontColorWell().set_rgba(Gdk::RGBA("#10a0ff"));
    // GTK emits "color-set" only when the user picks a colour, not for set_rgba(), so the test
    // sends the signal itself.
    g_signal_emit_by_name(panel.fontColorWell().gobj(), "color-set");
    EXPECT_EQ(bridge->configuration().values().at("terminal-foreground"), "#10a0ff");
}

TEST_F(SettingsPanelTest, ScheduledShowsTheScheduleRowAndKeepsTheSchedule) {
    store({{"queue-schedule", "Fri:18:00"}});
    auto& panel = settingsPanel();
    // A schedule is already stored, yet the row stays hidden: the mode decides its visibility, not
    // the presence of a schedule.
    EXPECT_FALSE(panel.scheduleRow().get_visible());
    panel.queueModePopup().set_selected(2);
    EXPECT_EQ(bridge->configuration().values().at("queue-mode"), "scheduled");
    EXPECT_TRUE(panel.scheduleRow().get_visible()) << "at once, before any reload";
    EXPECT_TRUE(has(textsOf(panel), "Format: Day:HH:MM (e.g. Mon:09:00,Fri:18:00)"));
    screenshot("scheduled");

    typeInto(panel.queueScheduleField(), " Mon:09:00,Wed:14:00 ", "Return");
    EXPECT_EQ(bridge->configuration().values().at("queue-schedule"), " Mon:09:00,Wed:14:00 ") << "as typed";
    // Tab ends the edit by moving the focus away. The key remains with an empty value; were it
    // removed, at() would throw.
    typeInto(panel.queueScheduleField(), "", "Tab");
    EXPECT_EQ(bridge->configuration().values().at("queue-schedule"), "") << "a cleared field stores empty text";

    panel.queueModePopup().set_selected(1);
    EXPECT_FALSE(panel.scheduleRow().get_visible());
    EXPECT_EQ(bridge->configuration().values().at("queue-schedule"), "");
}

TEST_F(SettingsPanelTest, TheEnterpriseCostStoresPositiveAmountsWithTwoDecimals) {
    // The plan is set before the panel is built, so the row is visible from the start and its
    // field can be clicked.
    setPlan("enterprise");
    auto& panel = settingsPanel();
    ASSERT_TRUE(panel.enterpriseCostRow().get_visible());
    struct Case {
        std::string typed;
        std::optional<std::string> stored;  // none: the earlier value stays and shows again
    };
    // An absent `stored` and an empty one differ: "abc" is refused and leaves the old amount,
    // while an empty field is accepted and clears it. The rows build on one another. "99.999"
    // rounds to "100.00", which must survive the refused rows after it until "7.5" replaces it.
    const std::vector<Case> cases{
        {" 150 ", "150.00"}, {"99.999", "100.00"}, {"0", std::nullopt},   {"-5", std::nullopt},
        {"inf", std::nullopt}, {"abc", std::nullopt}, {"1e999", std::nullopt}, {"12abc", std::nullopt},
        {"7.5", "7.50"},     {"+350", "350.00"}, {"+-3", std::nullopt}, {"", ""},
    };
    std::string before;
    for (const Case& c : cases) {
        SCOPED_TRACE("typed \"" + c.typed + "\"");
        typeInto(panel.enterpriseCostField(), c.typed, "Return");
        const std::string expected = c.stored.value_or(before);
        // The guard on count() avoids the exception that at() would throw if nothing had been
        // stored yet.
        EXPECT_EQ(bridge->configuration().values().count("enterprise-monthly-cost") ? bridge->configuration().values().at("enterprise-monthly-cost")
                                                                         : std::string(),
                  expected);
        // The field is rewritten to the stored form, so " 150 " turns into "150.00", and a refused
        // entry is replaced by the earlier amount.
        EXPECT_EQ(panel.enterpriseCostField().get_text().raw(), expected);
        before = expected;
    }
    // Called directly because a Tab pressed in the field would move the focus instead of entering
    // a character.
    EXPECT_EQ(SettingsPanel::enterpriseCostText("\t42\t"), "42.00") << "tabs are trimmed too";
    EXPECT_EQ(SettingsPanel::enterpriseCostText("42\n"), std::nullopt) << "a line break is not";

    // Leaving the field ends the edit as Return does.
    typeInto(panel.enterpriseCostField(), "250", "");
    // Clicking another control takes the focus from the field without Return. The last case left
    // the amount empty, so "250.00" can only come from this edit.
    ASSERT_TRUE(testing_support::ui::clickWidget(panel.queueModePopup()));
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return bridge->configuration().values().at("enterprise-monthly-cost") == "250.00"; }));
    ASSERT_TRUE(testing_support::ui::pressKey(*window, "Escape"));  // the pop-up's list closes
}

TEST_F(SettingsPanelTest, AReloadLeavesTextBeingTypedAlone) {
    setPlan("enterprise");
    store({{"enterprise-monthly-cost", "150.00"}});
    auto& panel = settingsPanel();
    typeInto(panel.enterpriseCostField(), "175", "");
    panel.reload();  // as the window's 10-s refresh does
    // The stored amount is still 150.00, so a reload that refilled the field would have wiped out
    // the typing. Return then stores 175.00, which shows that the edit itself was still open.
    EXPECT_EQ(panel.enterpriseCostField().get_text().raw(), "175");
    ASSERT_TRUE(testing_support::ui::pressKey(*window, "Return"));
    ASSERT_TRUE(testing_support::ui::runUntil([&] { return bridge->configuration().values().at("enterprise-monthly-cost") == "175.00"; }));
}

TEST_F(SettingsPanelTest, TheEnterpriseRowFollowsThePlan) {
    struct Case {
        std::string plan;
        Json oauth;  // what the credentials name; null: the plan is a record of the test's own
        bool visible;
    };
    const std::vector<Case> plans{
        {"Pro", {{"subscriptionType", "pro"}}, false},
        {"Enterprise", {{"subscriptionType", "enterprise"}}, true},
        {"Max (20x)", {{"subscriptionType", "max"}, {"rateLimitTier", "default_claude_max_20x"}}, false},
        {"Unknown", {{"subscriptionType", "unknown"}}, false},
        // No credentials name a plan so written.
        {"ENTERPRISE", nullptr, true},
    };
    // A pointer and not a reference, because the last case replaces the panel with one built on
    // other plan limits.
    auto* panel = &settingsPanel();
    for (const Case& c : plans) {
        SCOPED_TRACE(c.plan);
        if (c.oauth.is_null()) {
            // The panel reads the plan limits it is handed: a consented record of the test's own.
            TokenLimitsDTO limits;
            limits.planName = c.plan;
            limits.displayMode = "dollar";
            // The clock passed in returns one instant captured here, so the record's time does not
            // move during the test.
            ownLimits = std::make_unique<kessa::app::controller::PlanLimits>(
                [at = kessa::base::now_utc()] { return at; }, limits);
            ownLimits->awaitConsent([](bool) {});
            ownLimits->answerConsent(true);
            ASSERT_EQ(ownLimits->record().planName, c.plan);
            auto handed = context();
            handed.planLimits = *ownLimits;
            panel = &showPanel<SettingsPanel>(handed);
        } else {
            planFrom(c.oauth);
            // Checks the setup before the panel, so a plan name read wrongly from the credentials
            // is not mistaken for a fault in the row.
            ASSERT_EQ(services->planLimits().record().planName, c.plan);
        }
        // The panel was built before the credentials changed, so it needs a reload to follow the
        // new plan.
        panel->reload();
        EXPECT_EQ(panel->enterpriseCostRow().get_visible(), c.visible);
        EXPECT_EQ(has(textsOf(*panel), "Enterprise Monthly Cost ($)"), c.visible);
    }
}

TEST_F(SettingsPanelTest, FontFamiliesAreMonospacedInCodePointOrderAfterTheInterfaceFont) {
    auto& panel = settingsPanel();
    auto model = std::dynamic_pointer_cast<Gtk::StringList>(panel.fontFamilyPopup().get_model());
    ASSERT_TRUE(model);
    std::vector<std::string> titles;
    for (guint i = 0; i < model->get_n_items(); ++i) titles.push_back(model->get_string(i).raw());
    // Stops here on an empty list, since front() and begin() + 1 below need at least one title.
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.front(), "JetBrains Mono NL");
    EXPECT_EQ(std::count(titles.begin(), titles.end(), "JetBrains Mono NL"), 1);
    // The first title is pinned and left out of the check. Comparing std::string goes byte by
    // byte, which for UTF-8 gives the same order as the code points.
    EXPECT_TRUE(std::is_sorted(titles.begin() + 1, titles.end()));
    std::set<std::string> monospaced, proportional;
    for (const auto& family : panel.get_pango_context()->get_font_map()->list_families())
        (family->is_monospace() ? monospaced : proportional).insert(family->get_name().raw());
    ASSERT_FALSE(proportional.empty()) << "the machine's fonts leave nothing to filter out";
    for (std::size_t i = 1; i < titles.size(); ++i) EXPECT_TRUE(monospaced.contains(titles[i])) << titles[i];
    // With the check above, this shows that no monospaced family is missing. If the font map has
    // five and JetBrains Mono NL is one of them, the list holds five titles and 4 equals 5 - 1; if
    // it is not among them, the list holds six and 5 equals 5 - 0.
    EXPECT_EQ(titles.size() - 1, monospaced.size() - monospaced.count("JetBrains Mono NL"));

    // An empty list still yields the interface font. Capitals sort before small letters, so "B"
    // precedes "a". The escape takes exactly four hex digits, so the last name is "A", U+030A,
    // "ngstrom"; it is ordered as U+00C5, after "Z", but returned in its original decomposed
    // spelling.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> orders{
        {{}, {"JetBrains Mono NL"}},
        {{"b", "JetBrains Mono NL", "a", "B"}, {"JetBrains Mono NL", "B", "a", "b"}},
        // Composed, "A" and a ring are one letter after "Z".
        {{"Zeta", "A\u030Angstrom", "Beta"}, {"JetBrains Mono NL", "Beta", "Zeta", "A\u030Angstrom"}},
    };
    for (const auto& [given, ordered] : orders) EXPECT_EQ(SettingsPanel::orderFontFamilies(given), ordered);
}

}  // namespace
