/*
 * Puts a question to the user in a modal dialog, or lets an installed hook answer in its place,
 * and hands the chosen button and text to a callback. runAlert makes sure there is at least one
 * button and tries the hook first; without a hook, or when it gives no reply, a heap-allocated
 * OpenAlert shows the dialog and frees itself once answered. The order of the buttons carries
 * meaning: the first is the default, the last is what Escape or closing the window gives. Both
 * paths deliver the answer from an idle handler.
 */
#include "kessa/app/views/alert.hpp"

#include <memory>

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/entry.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/messagedialog.h>

namespace kessa::app::views {
namespace {

// Built on the first call, so a hook can be installed from any other start-up code without
// depending on the order of static initialisation.
AlertHook& hook() {
    static AlertHook installed;
    return installed;
}

Gtk::MessageType messageType(AlertStyle style) {
    switch (style) {
    case AlertStyle::informational: return Gtk::MessageType::INFO;
    case AlertStyle::warning: return Gtk::MessageType::WARNING;
    case AlertStyle::critical: return Gtk::MessageType::ERROR;
    }
    return Gtk::MessageType::WARNING;
}

// `button` must be a valid index into the buttons, which are never empty once runAlert has filled
// in "OK".
AlertAnswer answerFor(const AlertSpec& spec, std::size_t button, std::string text) {
    return {button, spec.buttons[button], std::move(text)};
}

// One open alert: the dialog and what to call when it is answered. It deletes itself after
// the answer, once GTK has finished emitting the response.
class OpenAlert {
public:
    OpenAlert(Gtk::Window* parent, AlertSpec spec, std::function<void(const AlertAnswer&)> done)
        : spec_(std::move(spec)), done_(std::move(done)),
          dialog_(spec_.message, false, messageType(spec_.style), Gtk::ButtonsType::NONE, true) {
        if (parent) dialog_.set_transient_for(*parent);
        dialog_.set_modal(true);
        dialog_.set_hide_on_close(true);
        if (!spec_.informativeText.empty()) dialog_.set_secondary_text(spec_.informativeText);
        if (spec_.textField) {
            entry_.set_text(*spec_.textField);
            entry_.set_activates_default(true);
            dialog_.get_message_area()->append(entry_);
        }
        // The response id is the button's index, which signal_response turns back into the answer.
        // With "Save", "Discard" and "Cancel" the ids are 0, 1 and 2; Return gives 0, Escape gives
        // 2.
        for (std::size_t i = 0; i < spec_.buttons.size(); ++i)
            dialog_.add_button(spec_.buttons[i], static_cast<int>(i));
        dialog_.set_default_response(0);

        // Return and Escape are decided here, before any focused button or the entry sees them,
        // so the rule holds wherever the focus is.
        auto keys = Gtk::EventControllerKey::create();
        keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
        keys->signal_key_pressed().connect(
            [this](guint key, guint, Gdk::ModifierType) {
                if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter) {
                    finish(0);
                    return true;
                }
                if (key == GDK_KEY_Escape) {
                    finish(spec_.buttons.size() - 1);
                    return true;
                }
                return false;
            },
            false);
        dialog_.add_controller(keys);
        dialog_.signal_response().connect([this](int response) {
            // Negative responses come from closing the window: the same as Escape.
            finish(response >= 0 && static_cast<std::size_t>(response) < spec_.buttons.size()
                       ? static_cast<std::size_t>(response)
                       : spec_.buttons.size() - 1);
        });
    }

    void show() { dialog_.present(); }

private:
    // The first answer wins: a second key press or a response raised while the dialog hides finds
    // answered_ set and does nothing, so the idle that deletes this object is queued once.
    void finish(std::size_t button) {
        if (answered_) return;
        answered_ = true;
        const AlertAnswer answer = answerFor(spec_, button, spec_.textField ? entry_.get_text().raw() : std::string());
        dialog_.hide();
        // The callback is moved out before the delete because it is a member, and called after it,
        // so it may open another alert with this one already gone. `answer` lives in the lambda,
        // not in the object.
        Glib::signal_idle().connect_once([this, answer] {
            auto done = std::move(done_);
            delete this;
            if (done) done(answer);
        });
    }

    AlertSpec spec_;
    std::function<void(const AlertAnswer&)> done_;
    Gtk::MessageDialog dialog_;
    Gtk::Entry entry_;
    bool answered_ = false;
};

}  // namespace

void setAlertHook(AlertHook installed) { hook() = std::move(installed); }

void runAlert(Gtk::Window* parent, AlertSpec spec, std::function<void(const AlertAnswer&)> done) {
    if (spec.buttons.empty()) spec.buttons.push_back("OK");
    if (hook()) {
        // An empty reply falls through to the real dialog.
        if (auto reply = hook()(spec)) {
            // A title that matches no button counts as the last one, as Escape would; among equal
            // titles the first is taken.
            std::size_t button = spec.buttons.size() - 1;
            for (std::size_t i = 0; i < spec.buttons.size(); ++i)
                if (spec.buttons[i] == reply->buttonTitle) {
                    button = i;
                    break;
                }
            // Answered on the main loop, as a shown alert would be, never inside this call.
            Glib::signal_idle().connect_once(
                [answer = answerFor(spec, button, reply->text.value_or(spec.textField.value_or(""))),
                 done = std::move(done)] {
                    if (done) done(answer);
                });
            return;
        }
    }
    (new OpenAlert(parent, std::move(spec), std::move(done)))->show();
}

}  // namespace kessa::app::views
