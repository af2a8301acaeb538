// The main window's key routing and the leader key.
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/gestureclick.h>

#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/shell/main_window.hpp"
#include "kessa/app/views/browser_pane.hpp"
#include "kessa/app/views/key_table.hpp"
#include "kessa/app/views/split_container.hpp"
#include "kessa/base/paths.hpp"

namespace kessa::app::shell {
namespace {

using views::KeyCommand;
using views::LeaderCommand;

// The modifiers that count when a press is compared with an accelerator. The state also carries
// Caps Lock and pressed mouse buttons, and an exact comparison without this mask would fail
// whenever one of them is set.
const auto kModifiers = Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::SHIFT_MASK |
                        Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SUPER_MASK | Gdk::ModifierType::META_MASK;

bool held(Gdk::ModifierType state, Gdk::ModifierType mask) { return (state & mask) != Gdk::ModifierType{}; }

// The event's text without its modifiers, Shift still applied ("N" for Shift+n); empty for a
// key that types nothing.
std::string characters(guint keyval) {
    const gunichar c = gdk_keyval_to_unicode(keyval);
    if (c == 0 || g_unichar_iscntrl(c)) return {};
    // g_unichar_to_utf8 writes at most six bytes and returns how many; it adds no terminating
    // null, so the count gives the string its length.
    char utf8[8] = {};
    return std::string(utf8, static_cast<std::size_t>(g_unichar_to_utf8(c, utf8)));
}

// Whether the press is the table's accelerator for `command`, whatever the letter's case.
bool isChord(KeyCommand command, guint keyval, Gdk::ModifierType state) {
    // key stays 0 for an accelerator that is empty or does not parse, and then no press matches.
    guint key = 0;
    GdkModifierType mods{};
    gtk_accelerator_parse(std::string(views::keyBinding(command).accel).c_str(), &key, &mods);
    // Both keyvals go to lower case because Shift and Caps Lock change them: Ctrl+Shift+n arrives
    // as N. The modifiers must be equal, not merely included, so an extra Alt makes it a different
    // chord.
    return key != 0 && gdk_keyval_to_lower(keyval) == gdk_keyval_to_lower(key) &&
           (state & kModifiers) == static_cast<Gdk::ModifierType>(mods);
}

// A modifier's own press is an event too. leaderKeyDown lets it pass, or the Shift pressed on the
// way to "N" would be taken as the leader's command and disarm it.
bool isModifierKey(guint keyval) {
    switch (keyval) {
    case GDK_KEY_Shift_L: case GDK_KEY_Shift_R: case GDK_KEY_Control_L: case GDK_KEY_Control_R:
    case GDK_KEY_Alt_L: case GDK_KEY_Alt_R: case GDK_KEY_Meta_L: case GDK_KEY_Meta_R: case GDK_KEY_Super_L:
    case GDK_KEY_Super_R: case GDK_KEY_Hyper_L: case GDK_KEY_Hyper_R: case GDK_KEY_Caps_Lock:
    case GDK_KEY_ISO_Level3_Shift: case GDK_KEY_ISO_Level5_Shift: case GDK_KEY_Num_Lock:
        return true;
    default:
        return false;
    }
}

}  // namespace

void MainWindow::installKeyRouting() {
    // Before the focused widget: the leader's chord and, while it is armed, its command key.
    auto leader = Gtk::EventControllerKey::create();
    leader->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    // The false connects the handler ahead of the default one, which lets its return value stop
    // the event: true keeps the key from the focused widget.
    leader->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType state) { return leaderKeyDown(keyval, state); }, false);
    add_controller(leader);
    // After it: only what the focused widget left (a terminal keeps its Alt keys).
    auto keys = Gtk::EventControllerKey::create();
    keys->set_propagation_phase(Gtk::PropagationPhase::BUBBLE);
    keys->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType state) { return keyDown(keyval, state); }, false);
    add_controller(keys);

    // An armed leader ends with its indicator, when the window loses the keyboard and at a mouse
    // press: otherwise a key typed minutes later into the terminal would run as a command.
    statusBarView_.onLeaderIndicatorHidden = [this] { leaderActive_ = false; };
    // The signal fires on gaining activity as well as on losing it, so the handler asks which one
    // happened.
    property_is_active().signal_changed().connect([this] {
        if (!is_active()) disarmLeader();
    });
    auto press = Gtk::GestureClick::create();
    // Button 0 means any mouse button, not just the primary one. The gesture does not claim the
    // press, so the widget under the pointer still receives it.
    press->set_button(0);
    press->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    press->signal_pressed().connect([this](int, double, double) { disarmLeader(); });
    add_controller(press);
}

// Returns whether the key is used up. While armed, the next key is swallowed even if it names no
// command, so it does not land in the terminal. Repeating the leader's chord arms it again instead
// of counting as a command.
bool MainWindow::leaderKeyDown(guint keyval, Gdk::ModifierType state) {
    if (isModifierKey(keyval)) return false;
    if (isChord(KeyCommand::leader, keyval, state)) {
        leaderActive_ = true;
        statusBarView_.showLeaderIndicator();
        return true;
    }
    if (!leaderActive_) return false;
    // Disarmed before the command runs, so the leader is good for one key whatever the command
    // does, such as opening a dialog or failing.
    disarmLeader();
    handleLeaderKey(characters(keyval));
    return true;
}

// Calling this with nothing armed changes nothing. The flag is dropped first, so it is already
// false if hiding the indicator calls back into onLeaderIndicatorHidden.
void MainWindow::disarmLeader() {
    leaderActive_ = false;
    if (statusBarView_.leaderIndicatorShown()) statusBarView_.hideLeaderIndicator();
}

bool MainWindow::keyDown(guint keyval, Gdk::ModifierType state) {
    // Shift is absent from the mask, so shifted letters still reach the browser pane's key hints,
    // while chords with Ctrl, Alt or Super skip them.
    if (auto* browser = focusedBrowserView();
        browser && !held(state, Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK |
                                    Gdk::ModifierType::SUPER_MASK | Gdk::ModifierType::META_MASK)) {
        std::string key = keyval == GDK_KEY_Escape ? std::string("Escape") : characters(keyval);
        // Escape is passed as a name, not as typed text, and must not turn into "ESCAPE".
        if (keyval != GDK_KEY_Escape && held(state, Gdk::ModifierType::SHIFT_MASK))
            key = Glib::ustring(key).uppercase().raw();
        const bool used = browser->keyHintMode == views::KeyHintMode::hints ? browser->handleHintKey(key)
                                                                             : browser->handleHintNormalKey(key);
        if (used) return true;
    }
    // With a browser pane focused this is reached only if the pane left Escape unused, so one
    // press does not both act there and close the right panel.
    if (keyval == GDK_KEY_Escape && rightPanelView_) {
        hideRightPanel();
        return true;
    }
    // The keyval is lowered first, so Alt+Shift+h and Caps Lock act like Alt+h. h and k step back
    // by one panel, j and l forward by one. The key counts as used even if the bridge throws.
    if (held(state, Gdk::ModifierType::ALT_MASK)) {
        const std::string text = characters(gdk_keyval_to_lower(keyval));
        if (text == "h" || text == "k" || text == "j" || text == "l") {
            try {
                bridge_.focusPanelAtOffset(text == "h" || text == "k" ? -1 : 1);
            } catch (const std::exception&) {
            }
            return true;
        }
    }
    return false;
}

void MainWindow::handleLeaderKey(const std::string& text) {
    if (text.empty()) return;
    const bool digit = text.size() == 1 && text[0] >= '1' && text[0] <= '9';
    const views::LeaderKey* found = nullptr;
    // One table entry serves all nine digits, so it is found by its command and not by its key
    // text. The loop runs to the end: if two entries match, the later one wins.
    for (const auto& entry : views::leaderKeys())
        if (entry.key == text || (digit && entry.command == LeaderCommand::selectByNumber)) found = &entry;
    if (!found) return;
    const auto& all = stores_.workspaces.get().list();
    // The range check here lets callers pass any index: with three workspaces, "7" asks for index
    // 6, and next on the last one asks for index 3. Both do nothing; there is no wrapping round.
    auto select = [&](std::size_t index) {
        if (index < all.size()) bridge_.selectWorkspace(all[index].id);
    };
    // The active workspace's position in the list, or nothing if none is active or it is not
    // listed; next and previous then do nothing.
    auto activeIndex = [&]() -> std::optional<std::size_t> {
        const auto active = stores_.workspaces.get().activeWorkspace();
        if (!active) return std::nullopt;
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].id == active->id) return i;
        return std::nullopt;
    };
    try {
        switch (found->command) {
        case LeaderCommand::newWorkspace:
            bridge_.createWorkspace("workspace", base::paths::home_or_fallback().string());
            break;
        case LeaderCommand::nextWorkspace:
            if (auto i = activeIndex()) select(*i + 1);
            break;
        case LeaderCommand::previousWorkspace:
            // The index is unsigned, so 0 - 1 would become a huge number; the first workspace has
            // no previous one.
            if (auto i = activeIndex(); i && *i > 0) select(*i - 1);
            break;
        case LeaderCommand::closePane:
            closeFocusedPane();
            break;
        case LeaderCommand::renameWorkspace:
            showRenameWorkspaceDialog();
            break;
        case LeaderCommand::selectByNumber:
            // "1" is index 0 and "3" is index 2.
            select(static_cast<std::size_t>(text[0] - '1'));
            break;
        }
    } catch (const std::exception&) {
        // Failures of the bridge's operations are dropped; the views stay as they are.
    }
}

// Asks first and closes only on yes. track_obj ties the answer to this window: once the window is
// destroyed the slot is empty and cannot call through a dead pointer.
void MainWindow::closeFocusedPane() {
    confirmClose("Close this pane and its panels?", "All panels in this pane will be closed.",
                 sigc::track_obj(
                     [this](bool yes) {
                         if (!yes) return;
                         try {
                             bridge_.closePane();
                         } catch (const std::exception&) {
                         }
                     },
                     *this));
}

// Null unless a workspace is shown, it has a container, the store's focused panel is a browser,
// and that container has a view for it. The panel comes from the store and the container from the
// view, so each step is checked. The pointer is borrowed from the container's panel views.
views::BrowserPane* MainWindow::focusedBrowserView() {
    if (!workspaceView_.shownWorkspaceId()) return nullptr;
    const auto container = workspaceView_.containers().find(*workspaceView_.shownWorkspaceId());
    if (container == workspaceView_.containers().end()) return nullptr;
    const auto panel = stores_.workspaces.get().focusedPanel();
    if (!panel || panel->panelType != controller::PanelTypeDTO::browser) return nullptr;
    views::PanelViews* views = container->second->panelViews(panel->id);
    return views ? views->browserView.get() : nullptr;
}

}  // namespace kessa::app::shell
