// The plan-limits cache, its refresh outcomes and the consent to read the credentials.
#include "kessa/app/controller/plan_limits.hpp"

namespace kessa::app::controller {

TokenLimitsDTO unknownPlanLimits() {
    return {"Unknown", true, "dollar", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// Needs both a record and its time stamp, so clearing either one forces a new fetch. Consent is
// not looked at here, unlike in record().
std::optional<TokenLimitsDTO> PlanLimits::fresh() const {
    if (cached_ && fetchedAt_ && clock_() - *fetchedAt_ < kCacheLifetime) return cached_;
    return std::nullopt;
}

TokenLimitsDTO PlanLimits::record() const { return consented_ ? cached_.value_or(unknownPlanLimits()) : unknownPlanLimits(); }

// True just for the caller that finds no refresh running and so has to start one; later callers
// leave their completion and are served by the same finishRefresh.
bool PlanLimits::beginRefresh(std::function<void()> completion) {
    if (completion) refreshWaiters_.push_back(std::move(completion));
    return !std::exchange(refreshing_, true);
}

void PlanLimits::finishRefresh(const Outcome& outcome) {
    refreshing_ = false;
    // Taken out of the member before anything is called, so a waiter that begins another refresh
    // joins a new list.
    auto waiters = std::exchange(refreshWaiters_, {});
    const std::optional<TokenLimitsDTO> before = cached_;
    const bool staleBefore = credentialsStale_;
    if (outcome.keychainAsked) keychainFailed_ = true;
    switch (outcome.kind) {
    case Outcome::Kind::noCredentials:
        cached_.reset();
        fetchedAt_.reset();
        break;
    case Outcome::Kind::degraded:
        cached_ = outcome.record;
        fetchedAt_ = clock_();
        break;
    case Outcome::Kind::rejected:
        // Rejections for other reasons do not count towards staleness, and an answered refresh
        // sets the count back to zero.
        if (outcome.authFailure && ++authFailures_ >= kFailuresUntilStale) credentialsStale_ = true;
        // An earlier record outlives a rejection, and the new stamp makes fresh() serve it for
        // another lifetime.
        if (!cached_) cached_ = outcome.record;
        fetchedAt_ = clock_();
        break;
    case Outcome::Kind::answered:
        authFailures_ = 0;
        credentialsStale_ = false;
        cached_ = outcome.record;
        fetchedAt_ = clock_();
        break;
    }
    // A new time stamp alone is not signalled.
    if (cached_ != before || credentialsStale_ != staleBefore) changed_.emit();
    for (auto& waiter : waiters) waiter();
}

bool PlanLimits::awaitConsent(std::function<void(bool)> completion) {
    consentWaiters_.push_back(std::move(completion));
    // True for the first waiter, whose caller has the question to put; the others share its
    // answer.
    return consentWaiters_.size() == 1;
}

void PlanLimits::answerConsent(bool consented) {
    consented_ = consented;
    for (auto& waiter : std::exchange(consentWaiters_, {})) waiter(consented);
}

bool PlanLimits::awaitCredentialsNotice(std::function<void()> completion) {
    // An empty std::function would throw when called, so a no-op takes its place and still counts
    // as a waiter.
    noticeWaiters_.push_back(completion ? std::move(completion) : [] {});
    return noticeWaiters_.size() == 1;
}

void PlanLimits::credentialsNoticeClosed() {
    consented_ = false;
    cached_.reset();
    fetchedAt_.reset();
    authFailures_ = 0;
    for (auto& waiter : std::exchange(noticeWaiters_, {})) waiter();
}

}  // namespace kessa::app::controller
