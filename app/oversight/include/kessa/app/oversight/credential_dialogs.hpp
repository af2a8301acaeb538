#pragma once
// The two questions about the agent's credentials that only a window can ask: consent to read the
// system keyring, and the notice that the stored credentials stopped working. The oversight
// library asks through this interface; the shell installs its dialogs at start-up
// (Services::installCredentialDialogs). Without one nothing is shown: no consent is given, and
// the notice is taken as closed.
#include <functional>

namespace kessa::app::oversight {

class CredentialDialogs {
public:
    virtual ~CredentialDialogs() = default;
    // "Keyring Access Required". Called on the main thread; `answer` runs there once, with true for
    // "Allow Keyring Access" and false for "Not Now" or closing the window.
    virtual void askKeyringConsent(std::function<void(bool allowed)> answer) = 0;
    // "Credentials Need Refreshing". Called on the main thread; `closed` runs there once, when the
    // window is closed by "OK" or otherwise.
    virtual void showCredentialsRefresh(std::function<void()> closed) = 0;
};

}  // namespace kessa::app::oversight
