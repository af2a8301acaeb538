#pragma once
// SettingsPanel: the editor of the configuration map. Each control shows one key (the value in
// force: its stored value, else the key's default, with a note when a stored number is not taken)
// and a change stores the new text at once through the
// controller, which announces it; the panel itself never writes a default and never a file.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtkmm/box.h>
#include <sigc++/connection.h>

#include "kessa/app/controller/config_keys.hpp"
#include "kessa/app/panels/panel_table.hpp"
#include "kessa/app/panels/reloadable_panel.hpp"
#include "kessa/app/views/topic_refresh.hpp"

namespace Gtk {
class ColorButton;
class DropDown;
class Entry;
class Label;
class Scale;
class Switch;
}  // namespace Gtk

namespace kessa::app::controller {
class Configuration;
class PlanLimits;
}  // namespace kessa::app::controller

namespace kessa::app::panels {

class SettingsPanel : public Gtk::Box, public ReloadablePanel {
public:
    explicit SettingsPanel(const PanelContext& context);
    ~SettingsPanel() override;

    void reload() override;  // loadValues()
    // How many times the panel re-read what it shows, for whatever reason.
    int reloads() const { return changes_.refreshes(); }
    // Sets every control from the map; stores nothing.
    void loadValues();

    // The controls' actions, each storing its key and announcing the change.
    void fontFamilyChanged();
    void terminalFontSizeChanged();
    void uiTextSizeChanged();
    void fontColorChanged();
    void scrollbackChanged();
    void confirmCloseChanged();
    void openUrlInAppChanged();
    void openUrlInBrowserChanged();
    void costScopeChanged();
    void sensitiveDataChanged();
    void auditCodeSessionsChanged();
    void auditAppChatsChanged();
    void queueModeChanged();
    // Editing of a text field ended (Return, Tab or focus lost).
    void controlTextDidEndEditing(Gtk::Entry& field);

    // Below 1,000 the number itself, else whole thousands and "K" (2,500 gives "2K").
    static std::string formatScrollback(long long lines);
    // The families in code-point order of their composed form, "JetBrains Mono NL" first, once.
    static std::vector<std::string> orderFontFamilies(std::vector<std::string> families);
    // The enterprise cost field's text as stored: "" for blank, a positive finite amount with
    // two decimals; none for anything else.
    static std::optional<std::string> enterpriseCostText(std::string_view typed);

    // The controls, read and driven by tests as a user would.
    Gtk::DropDown& fontFamilyPopup() { return *fontFamilyPopup_; }
    Gtk::Scale& terminalFontSizeSlider() { return *terminalFontSizeSlider_; }
    Gtk::Label& terminalFontSizeValue() { return *terminalFontSizeValue_; }
    Gtk::Scale& uiTextSizeSlider() { return *uiTextSizeSlider_; }
    Gtk::Label& uiTextSizeValue() { return *uiTextSizeValue_; }
    Gtk::ColorButton& fontColorWell() { return *fontColorWell_; }
    Gtk::Scale& scrollbackSlider() { return *scrollbackSlider_; }
    Gtk::Label& scrollbackValue() { return *scrollbackValue_; }
    // The note of a number key ("font-size", "ui-font-size", "scrollback-limit") that says when
    // its stored value is not the one in force.
    Gtk::Label& rangeNote(controller::NumberConfigKey key);
    // The switch of a Boolean key ("confirm-close", ...).
    Gtk::Switch& switchFor(controller::BoolConfigKey key);
    Gtk::DropDown& costScopePopup() { return *costScopePopup_; }
    Gtk::DropDown& sensitiveDataPopup() { return *sensitiveDataPopup_; }
    Gtk::DropDown& queueModePopup() { return *queueModePopup_; }
    Gtk::Entry& queueScheduleField() { return *queueScheduleField_; }
    Gtk::Entry& enterpriseCostField() { return *enterpriseCostField_; }
    Gtk::Widget& scheduleRow() { return *scheduleRow_; }
    Gtk::Widget& enterpriseCostRow() { return *enterpriseCostRow_; }

private:
    struct Toggle {
        controller::BoolConfigKey key;
        Gtk::Switch* control;
    };
    struct RangeNote {
        controller::NumberConfigKey key;
        Gtk::Label* label;
    };
    void setupViews();
    void populateFontFamilies();
    void updateScheduleVisibility();
    Gtk::Widget* makeSectionHeader(std::string_view title);
    Gtk::Widget* makeFormRow(std::string_view text, Gtk::Widget& control);
    Gtk::Widget* makeSliderRow(std::string_view text, Gtk::Scale& slider, Gtk::Label& valueLabel);
    Gtk::Scale* makeSlider(double minimum, double maximum, double step, void (SettingsPanel::*action)());
    Gtk::DropDown* makePopup(const std::vector<std::string>& titles, void (SettingsPanel::*action)());
    Gtk::Switch* makeSwitch(controller::BoolConfigKey key, void (SettingsPanel::*action)());
    Gtk::Entry* makeField(std::string_view placeholder);
    // Stores a value and announces it; the controller keeps an unchanged value quiet.
    void store(controller::AnyConfigKey key, const std::string& value);
    void storeSwitch(controller::BoolConfigKey key);
    // A slider's value as whole points: the label shows "<n>pt" and the key stores n.
    void storePoints(controller::NumberConfigKey key, Gtk::Scale& slider, Gtk::Label& valueLabel);
    void showPoints(controller::NumberConfigKey key, Gtk::Scale& slider, Gtk::Label& valueLabel);
    // The note under a number's slider, shown only while the stored text is not what the key
    // takes (`applied` is what applies instead).
    Gtk::Label* makeRangeNote(controller::NumberConfigKey key);
    void showRangeNote(controller::NumberConfigKey key, const std::string& applied);
    // The text of a field the user is not editing now: a reload never takes typed text away.
    void showFieldText(Gtk::Entry& field, const std::string& text);

    controller::CoreBridge& bridge_;  // its operations
    const controller::Configuration& configuration_;
    const controller::PlanLimits& planLimits_;
    Gtk::DropDown* fontFamilyPopup_ = nullptr;
    Gtk::Scale* terminalFontSizeSlider_ = nullptr;
    Gtk::Label* terminalFontSizeValue_ = nullptr;
    Gtk::Scale* uiTextSizeSlider_ = nullptr;
    Gtk::Label* uiTextSizeValue_ = nullptr;
    Gtk::ColorButton* fontColorWell_ = nullptr;
    Gtk::Scale* scrollbackSlider_ = nullptr;
    Gtk::Label* scrollbackValue_ = nullptr;
    std::vector<Toggle> toggles_;
    std::vector<RangeNote> rangeNotes_;
    Gtk::DropDown* costScopePopup_ = nullptr;
    Gtk::DropDown* sensitiveDataPopup_ = nullptr;
    Gtk::DropDown* queueModePopup_ = nullptr;
    Gtk::Entry* queueScheduleField_ = nullptr;
    Gtk::Entry* enterpriseCostField_ = nullptr;
    Gtk::Widget* scheduleRow_ = nullptr;
    Gtk::Widget* enterpriseCostRow_ = nullptr;
    std::vector<sigc::connection> fieldLeaves_;  // the fields' focus-leave handlers
    std::vector<std::string> fontFamilies_;  // the family pop-up's titles
    // GTK reports changes made from code like the user's: while the controls are built and
    // while loadValues() sets them the actions do nothing, or each reload would store what it shows.
    bool loading_ = true;
    bool storing_ = false;  // while the panel's own change is stored
    // Reloads once after the topics the panel shows changed (when hidden: once it is shown).
    views::TopicRefresh changes_{*this, [this] { reloadBySelf(); }};
};

}  // namespace kessa::app::panels
