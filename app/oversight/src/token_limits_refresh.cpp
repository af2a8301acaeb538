// The plan-limits refresh: credentials and request on a worker, the outcome handed to the store.
#include <utility>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/plan_limits.hpp"
#include "kessa/app/oversight/credentials.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/base/log.hpp"
#include "token_limits_fetch.hpp"

namespace kessa::app::oversight {

namespace {

using namespace controller;
using base::json::Json;

auto logger() { return base::log::get("kessa_app::token_limits"); }

TokenLimitsDTO degradedRecord(const limits::Plan& plan) {
    return {plan.planName, plan.hasCaps, "dollar", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// Credentials, then the request; runs on a worker and touches no controller state.
TokenLimitsFetch fetch(const ToolPaths& tools, bool askKeychain) {
    TokenLimitsFetch out;
    auto oauth = credentials::readClaudeOAuthCredentialsWithoutKeychain(tools.secretTool);
    if (!oauth && askKeychain) {
        oauth = credentials::readClaudeOAuthCredentialsFromKeychain(tools.secretTool);
        out.keychainAsked = !oauth;
    }
    if (!oauth) return out;
    auto token = oauth->find("accessToken");
    if (token == oauth->end() || !token->is_string()) return out;
    out.credentialsFound = true;
    auto subscription = oauth->find("subscriptionType");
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
        if (out.size() > 1) out += ", ";
        out += Json(it.key()).dump();
    }
    return out + "]";
}

}  // namespace

void Services::refreshPlanLimitsWhenStale() {
    mainThread_.require(__func__);
    if (!planLimits_.consented()) {
        if (!std::exchange(unconsentedLogged_, true)) logger()->info("getTokenLimits — keychain not consented");
        return;
    }
    unconsentedLogged_ = false;
    if (!planLimits_.fresh()) refreshTokenLimitsAsync(nullptr);
}

void Services::refreshTokenLimitsAsync(std::function<void()> completion) {
    mainThread_.require(__func__);
    if (!planLimits_.beginRefresh(std::move(completion))) return;
    runInBackground(
        shared_from_this(),
        [tools = tools_, askKeychain = !planLimits_.keychainFailed()] { return fetch(tools, askKeychain); },
        [](Services& self, TokenLimitsFetch result) { self.applyTokenLimitsFetch(result); });
}

void Services::applyTokenLimitsFetch(const TokenLimitsFetch& f) {
    PlanLimits& store = planLimits_;
    using Kind = PlanLimits::Outcome::Kind;
    // A keychain read that found nothing is not made again until the user allows it again.
    PlanLimits::Outcome outcome{Kind::degraded, degradedRecord(f.plan), false, f.keychainAsked};
    if (!f.credentialsFound) {
        // Not logged in (or logged in by an API key) is an ordinary state: said once, as progress.
        if (!std::exchange(noCredentialsLogged_, true))
            logger()->info("getTokenLimits — no credentials found (neither the credentials file nor the keyring)");
        loggedSubscription_.reset();
        outcome.kind = Kind::noCredentials;
        outcome.record.reset();
        return store.finishRefresh(outcome);
    }
    noCredentialsLogged_ = false;
    if (loggedSubscription_ != f.subscription) {
        logger()->info("getTokenLimits — credentials found, subscription={}", f.subscription);
        loggedSubscription_ = f.subscription;
    }

    // Not started, killed at the time limit (a network failure), or a reply that is no object.
    if (!f.reply.started || f.reply.timedOut) return store.finishRefresh(outcome);
    const Json reply = Json::parse(f.reply.output, nullptr, false);
    if (!reply.is_object()) return store.finishRefresh(outcome);
    logger()->info("usage API response keys={}", keyList(reply));

    if (auto error = limits::errorText(reply)) {
        // The previous record serves for another minute; without one the credentials still
        // name the plan (`record`), only the usage figures are missing.
        outcome.kind = Kind::rejected;
        outcome.authFailure = limits::namesAuthFailure(*error) || f.reply.exitStatus != 0;
        if (outcome.authFailure)
            logger()->warn("usage API auth failure #{}: {}", store.authFailures() + 1, *error);
        return store.finishRefresh(outcome);
    }

    const auto fiveHour = limits::window(reply, "five_hour");
    const auto sevenDay = limits::window(reply, "seven_day");
    outcome.kind = Kind::answered;
    outcome.record = TokenLimitsDTO{f.plan.planName, f.plan.hasCaps, limits::displayModeFor(f.plan, fiveHour, sevenDay),
                                    fiveHour.utilization, fiveHour.resetsAt, sevenDay.utilization, sevenDay.resetsAt};
    store.finishRefresh(outcome);
}

}  // namespace kessa::app::oversight
