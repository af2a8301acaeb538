// CoreBridge's plan limits: the 60-s cache on the main thread, credentials and request on a worker.
#include <chrono>
#include <utility>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/oversight/credentials.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/base/log.hpp"
#include "token_limits_fetch.hpp"

namespace kessa::app::oversight {

namespace {

using namespace controller;
using base::json::Json;

// Age is counted from tokenLimitsFetchedAt_, which a failed request stamps too, so getTokenLimits
// waits as long after a failure as after a success. The comparison is strict: at 59 s the record
// still serves, at exactly 60 s it is stale.
constexpr std::chrono::seconds kCacheLifetime{60};

auto logger() { return base::log::get("kessa_app::token_limits"); }

// Returned while there is no consent or nothing is cached. It is never stored in the cache, so it
// cannot pass for a fetched record.
TokenLimitsDTO defaultRecord() { return {"Unknown", true, "dollar", std::nullopt, std::nullopt, std::nullopt, std::nullopt}; }

TokenLimitsDTO degradedRecord(const limits::Plan& plan) {
    return {plan.planName, plan.hasCaps, "dollar", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// Credentials, then the request; runs on a worker and touches no controller state.
TokenLimitsFetch fetch(const ToolPaths& tools, bool askKeychain) {
    // Both early returns leave credentialsFound false, which makes applyTokenLimitsFetch drop the
    // cached record. The keychain is a second source, read only when the first gave nothing: an
    // object without a text token ends the lookup.
    TokenLimitsFetch out;
    auto oauth = credentials::readClaudeOAuthCredentialsWithoutKeychain(tools.secretTool);
    if (!oauth && askKeychain) {
        out.keychainAsked = true;
        oauth = credentials::readClaudeOAuthCredentialsFromKeychain();
    }
    if (!oauth) return out;
    auto token = oauth->find("accessToken");
    if (token == oauth->end() || !token->is_string()) return out;
    out.credentialsFound = true;
    auto subscription = oauth->find("subscriptionType");
    // Serves the log only, as planFor reads the credentials itself. A value that is not text is
    // shown as its JSON, so a stored null gives "null" and a missing key "nil".
    out.subscription = subscription == oauth->end() ? "nil"
                       : subscription->is_string() ? subscription->get<std::string>()
                                                   : subscription->dump();
    out.plan = limits::planFor(*oauth);
    out.reply = limits::requestUsage(tools.curl, token->get_ref<const std::string&>());
    return out;
}

// The reply's top-level keys as a list: ["five_hour", "seven_day"].
std::string keyList(const Json& reply) {
    std::string out = "[";
    for (auto it = reply.begin(); it != reply.end(); ++it) {
        // A size of 1 means only the bracket is there, so the first key gets no comma before it.
        if (out.size() > 1) out += ", ";
        out += Json(it.key()).dump();
    }
    return out + "]";
}

}  // namespace

// Does not wait for the request: a stale record is returned as it is while a refresh runs, and
// callers learn of the new one through planLimitsChanged.
TokenLimitsDTO Services::getTokenLimits(CoreBridge& bridge) {
    bridge.requireMainThread(__func__);
    if (!bridge.keychainAccessConsented_) {
        if (!std::exchange(unconsentedLogged_, true)) logger()->info("getTokenLimits — keychain not consented");
        return defaultRecord();
    }
    // Re-arms the log line, so consent withdrawn later is logged once more.
    unconsentedLogged_ = false;
    if (bridge.cachedTokenLimits_ && bridge.tokenLimitsFetchedAt_ && bridge.clock_() - *bridge.tokenLimitsFetchedAt_ < kCacheLifetime)
        return *bridge.cachedTokenLimits_;
    bridge.refreshTokenLimitsAsync(nullptr);
    return bridge.cachedTokenLimits_.value_or(defaultRecord());
}

void Services::refreshTokenLimitsAsync(CoreBridge& bridge, std::function<void()> completion) {
    bridge.requireMainThread(__func__);
    // Queued before the check below, so a caller that arrives during a refresh is answered by that
    // one and no second request starts. The main-thread rule is what lets these members go without
    // a lock.
    if (completion) bridge.tokenLimitsWaiters_.push_back(std::move(completion));
    if (bridge.tokenLimitsRefreshing_) return;
    bridge.tokenLimitsRefreshing_ = true;
    runInBackground(
        bridge.shared_from_this(),
        [tools = tools_, askKeychain = !bridge.keychainAccessFailed_] { return fetch(tools, askKeychain); },
        // The bridge owns these services, and the worker holds the bridge.
        [this](CoreBridge& bridge, TokenLimitsFetch result) { applyTokenLimitsFetch(bridge, result); });
}

// Ends a refresh. The flag and the waiters are cleared first, so a completion that asks for
// another refresh starts a new one and joins a new list, not the one being walked.
void Services::applyTokenLimitsFetch(CoreBridge& bridge, const TokenLimitsFetch& f) {
    bridge.requireMainThread(__func__);
    bridge.tokenLimitsRefreshing_ = false;
    auto waiters = std::exchange(bridge.tokenLimitsWaiters_, {});
    const std::optional<TokenLimitsDTO> before = bridge.cachedTokenLimits_;
    const bool staleBefore = bridge.credentialsStale_;
    // Each way out must call this, or the waiters are never answered. The signal goes out only if
    // the record or the stale flag differs from the copies taken above.
    auto finish = [&] {
        if (bridge.cachedTokenLimits_ != before || bridge.credentialsStale_ != staleBefore) bridge.signals_.planLimitsChanged.emit();
        for (auto& w : waiters) w();
    };
    // The keychain lookup finds nothing here, so once asked it is not asked again.
    if (f.keychainAsked) bridge.keychainAccessFailed_ = true;
    if (!f.credentialsFound) {
        logger()->warn("getTokenLimits — no credentials found (keychain, security CLI, and file all failed)");
        loggedSubscription_.reset();
        // Removed, emptied or withdrawn: the plan they showed is no longer known.
        bridge.cachedTokenLimits_.reset();
        // With no fetch time the next getTokenLimits tries again at once.
        bridge.tokenLimitsFetchedAt_.reset();
        return finish();
    }
    if (loggedSubscription_ != f.subscription) {
        logger()->info("getTokenLimits — credentials found, subscription={}", f.subscription);
        loggedSubscription_ = f.subscription;
    }

    // Overwrites even a good earlier record, so after a failed request the usage figures
    // disappear, whereas an error reply keeps them.
    auto storeDegraded = [&] {
        bridge.cachedTokenLimits_ = degradedRecord(f.plan);
        bridge.tokenLimitsFetchedAt_ = bridge.clock_();
    };
    // Not started, killed at the time limit (a network failure), or a reply that is no object.
    if (!f.reply.started || f.reply.timedOut) {
        storeDegraded();
        return finish();
    }
    // With exceptions off, bad JSON gives a discarded value, which fails the object test below.
    const Json reply = Json::parse(f.reply.output, nullptr, false);
    if (!reply.is_object()) {
        storeDegraded();
        return finish();
    }
    logger()->info("usage API response keys={}", keyList(reply));

    // An "error" key of any type leads here, even null, which gives an empty text.
    if (auto error = limits::errorText(reply)) {
        if (limits::namesAuthFailure(*error) || f.reply.exitStatus != 0) {
            ++bridge.consecutiveAuthFailures_;
            logger()->warn("usage API auth failure #{}: {}", bridge.consecutiveAuthFailures_, *error);
            // One failure is tolerated: the first makes the count 1, the second makes it 2 and
            // sets the flag. Only a reply without "error" resets the count, so timeouts in between
            // do not break the run.
            if (bridge.consecutiveAuthFailures_ >= 2) bridge.credentialsStale_ = true;
        }
        // The previous record serves for another minute; without one the credentials still
        // name the plan, only the usage figures are missing.
        if (bridge.cachedTokenLimits_)
            bridge.tokenLimitsFetchedAt_ = bridge.clock_();
        else
            storeDegraded();
        return finish();
    }

    bridge.consecutiveAuthFailures_ = 0;
    bridge.credentialsStale_ = false;
    const auto fiveHour = limits::window(reply, "five_hour");
    const auto sevenDay = limits::window(reply, "seven_day");
    // A window missing from the reply leaves its two fields empty; the mode is "dollar" if neither
    // window has a utilization.
    bridge.cachedTokenLimits_ = TokenLimitsDTO{f.plan.planName, f.plan.hasCaps, limits::displayModeFor(f.plan, fiveHour, sevenDay),
                                        fiveHour.utilization, fiveHour.resetsAt, sevenDay.utilization, sevenDay.resetsAt};
    bridge.tokenLimitsFetchedAt_ = bridge.clock_();
    finish();
}

}  // namespace kessa::app::oversight
