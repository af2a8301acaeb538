// The consent to read the agent's credentials and the notice that they stopped working:
// the credential check on a worker, the questions through the shell's dialogs when installed.
#include <filesystem>
#include <utility>

#include <unistd.h>

#include "kessa/app/controller/background.hpp"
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

void Services::requestKeychainConsent(std::function<void(bool consented)> completion) {
    mainThread_.require(__func__);
    PlanLimits& store = planLimits_;
    if (!completion) completion = [](bool) {};
    if (store.consented()) return completion(true);
    if (!anySourcePresent(tools_)) return completion(false);
    if (!store.awaitConsent(std::move(completion))) return;  // one check (and one dialog) at a time
    // The delivery runs only while these services do, and the dialog's answer is taken only
    // while they still do.
    runInBackground(
        shared_from_this(),
        // Only whether they were found leaves the worker.
        [secretTool = tools_.secretTool] { return credentials::readClaudeOAuthCredentialsWithoutKeychain(secretTool).has_value(); },
        [](Services& self, bool found) {
            // Credentials found later in the run still count; the question is asked once a run.
            if (found || !self.dialogs_ || self.consentDeclined_) return self.planLimits_.answerConsent(found);
            self.dialogs_->askKeyringConsent([weak = self.weak_from_this()](bool allowed) {
                auto self = weak.lock();
                if (!self) return;
                // The keyring may be read again, now that the user has allowed it.
                if (allowed) self->planLimits_.allowKeychainAgain();
                self->consentDeclined_ = !allowed;
                self->planLimits_.answerConsent(allowed);
            });
        });
}

void Services::promptCredentialsRefresh(std::function<void()> completion) {
    mainThread_.require(__func__);
    if (!planLimits_.awaitCredentialsNotice(std::move(completion))) return;  // the notice is up already
    auto closed = [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->planLimits_.credentialsNoticeClosed();
    };
    if (dialogs_) dialogs_->showCredentialsRefresh(std::move(closed));
    else closed();
}

}  // namespace kessa::app::oversight
