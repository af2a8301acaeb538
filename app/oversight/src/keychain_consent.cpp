// CoreBridge's consent to read the agent's credentials and the notice that they stopped working:
// the credential check on a worker, the questions through the shell's dialogs when installed.
#include <filesystem>
#include <utility>

#include <unistd.h>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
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

void Services::requestKeychainConsent(CoreBridge& bridge, std::function<void(bool consented)> completion) {
    bridge.requireMainThread(__func__);
    if (!completion) completion = [](bool) {};
    if (bridge.keychainAccessConsented_) return completion(true);
    if (!anySourcePresent(tools_)) return completion(false);
    bridge.keychainConsentWaiters_.push_back(std::move(completion));
    if (bridge.keychainConsentWaiters_.size() > 1) return;  // one check (and one dialog) at a time
    runInBackground(
        bridge.shared_from_this(),
        // Only whether they were found leaves the worker.
        [secretTool = tools_.secretTool] { return credentials::readClaudeOAuthCredentialsWithoutKeychain(secretTool).has_value(); },
        // The bridge owns these services, and the worker holds the bridge.
        [this](CoreBridge& bridge, bool found) {
            // Credentials found later in the run still count; the question is asked once a run.
            if (found || !dialogs_ || consentDeclined_) return answerKeychainConsent(bridge, found);
            dialogs_->askKeyringConsent([this, weak = bridge.weak_from_this()](bool allowed) {
                auto strong = weak.lock();
                if (!strong) return;
                // The keyring may be read again, now that the user has allowed it.
                if (allowed) strong->keychainAccessFailed_ = false;
                consentDeclined_ = !allowed;
                answerKeychainConsent(*strong, allowed);
            });
        });
}

void Services::answerKeychainConsent(CoreBridge& bridge, bool consented) {
    bridge.requireMainThread(__func__);
    bridge.keychainAccessConsented_ = consented;
    for (auto& waiter : std::exchange(bridge.keychainConsentWaiters_, {})) waiter(consented);
}

void Services::promptCredentialsRefresh(CoreBridge& bridge, std::function<void()> completion) {
    bridge.requireMainThread(__func__);
    bridge.credentialsRefreshWaiters_.push_back(completion ? std::move(completion) : [] {});
    if (bridge.credentialsRefreshWaiters_.size() > 1) return;  // the notice is up already
    // No report of the emptied cache: the token panel would reload, find the credentials still
    // stale and ask again at once.
    auto closed = [weak = bridge.weak_from_this()] {
        auto strong = weak.lock();
        if (!strong) return;
        strong->keychainAccessConsented_ = false;
        strong->cachedTokenLimits_.reset();
        strong->tokenLimitsFetchedAt_.reset();
        strong->consecutiveAuthFailures_ = 0;
        for (auto& waiter : std::exchange(strong->credentialsRefreshWaiters_, {})) waiter();
    };
    if (dialogs_) dialogs_->showCredentialsRefresh(std::move(closed));
    else closed();
}

}  // namespace kessa::app::oversight
