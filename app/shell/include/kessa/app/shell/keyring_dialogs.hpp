#pragma once
// The two credential windows the oversight library asks through: "Keyring Access Required"
// (consent to read the agent's credentials from the system keyring) and "Credentials Need
// Refreshing". Each is modal over the main window, which may be taking typing for a terminal when
// it opens: no key answers it (no button takes the keyboard focus, there is no default response);
// a click on a button does, and closing the window answers as "Not Now" (or, for the notice, "OK").
#include <functional>
#include <memory>

#include "kessa/app/oversight/credential_dialogs.hpp"

namespace Gtk {
class Box;
class Button;
class Window;
}

namespace kessa::app::shell {

class KeyringDialogs final : public oversight::CredentialDialogs {
public:
    // `parent` gives the window to be modal over when a dialog opens (none: over no window).
    explicit KeyringDialogs(std::function<Gtk::Window*()> parent);
    ~KeyringDialogs() override;

    void askKeyringConsent(std::function<void(bool allowed)> answer) override;
    void showCredentialsRefresh(std::function<void()> closed) override;

    // The dialog on screen; null when none is open. Read by tests.
    Gtk::Window* openDialog() const;

private:
    struct Open;
    // A new modal window whose content the caller fills; `finish` runs once when it ends, with
    // true only for the first button.
    Gtk::Box& open(int width, int height, const char* title, std::function<void(bool accepted)> finish);
    // Makes `button` the first one: it ends the window as accepted.
    void setFirstButton(Gtk::Button& button);
    // A button that takes no keyboard focus, so that only a click presses it.
    static void answerOnlyByClick(Gtk::Button& button);
    // Shows the window with no widget focused.
    void present();
    void end(bool accepted);

    std::function<Gtk::Window*()> parent_;
    std::shared_ptr<Open> open_;
};

}  // namespace kessa::app::shell
