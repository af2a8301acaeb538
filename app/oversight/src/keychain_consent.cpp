// CoreBridge's consent to read the agent's credentials and the notice that they stopped working:
// the credential check on a worker, the questions through the shell's dialogs when installed.
#include <filesystem>
#include <utility>

#include <unistd.h>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/controller/plan_limits.hpp"
#include "kessa/app/oversight/credential_dialogs.hpp"
#include "kessa/app/oversight/credentials.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/core/credentials.hpp"

namespace kessa::app::oversight {

namespace {

using namespace controller;

// Whether any source could hold credentials: their file, or the security tool to ask. With
// neither, a consent would unlock nothing.
bool anySourcePresent(const ToolPaths& tools) {
    std::error_code error;
    return std::filesystem::exists(core::credentials_path(), error) || ::access(tools.secretTool.c_str(), X_OK) == 0;
}

}  // namespace

void Services::requestKeychainConsent(CoreBridge& bridge, PlanLimits& store, std::function<void(bool consented)> completion) {
    if (!completion) completion = [](bool) {};
    if (store.consented()) return completion(true);
    if (!anySourcePresent(tools_)) return completion(false);
    if (!store.awaitConsent(std::move(completion))) return;  // one check (and one dialog) at a time
    // The store lives as long as the bridge; the delivery runs only while the bridge does, and the
    // dialog's answer is taken only while it still does.
    runInBackground(
        bridge.shared_from_this(),
        // Only whether they were found leaves the worker.
        [secretTool = tools_.secretTool] { return credentials::readClaudeOAuthCredentialsWithoutKeychain(secretTool).has_value(); },
        // The bridge owns these services and the store, and the worker holds the bridge.
        [this, &store](CoreBridge& bridge, bool found) {
            // Credentials found later in the run still count; the question is asked once a run.
            if (found || !dialogs_ || consentDeclined_) return store.answerConsent(found);
            dialogs_->askKeyringConsent([this, weak = bridge.weak_from_this(), &store](bool allowed) {
                if (!weak.lock()) return;
                // The keyring may be read again, now that the user has allowed it.
                if (allowed) store.allowKeychainAgain();
                consentDeclined_ = !allowed;
                store.answerConsent(allowed);
            });
        });
}

void Services::promptCredentialsRefresh(CoreBridge& bridge, PlanLimits& store, std::function<void()> completion) {
    if (!store.awaitCredentialsNotice(std::move(completion))) return;  // the notice is up already
    auto closed = [weak = bridge.weak_from_this(), &store] {
        if (weak.lock()) store.credentialsNoticeClosed();
    };
    if (dialogs_) dialogs_->showCredentialsRefresh(std::move(closed));
    else closed();
}

}  // namespace kessa::app::oversight
