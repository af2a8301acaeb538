#pragma once
// PlanLimits: the plan-limits record with its 60-s cache, the failures of the vendor's answers and
// the user's consent to read the agent's credentials. Owned and written by the oversight services
// alone, on the main thread: they fetch on a worker and hand the outcome to finishRefresh.
// Invariants: one refresh and one consent question at a time, each completion called once;
// credentials count as stale after two authentication failures in a row, until an answer comes.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "kessa/app/controller/records.hpp"
#include "kessa/app/controller/topic_signal.hpp"
#include "kessa/base/time.hpp"

namespace kessa::app::controller {

// The record of a plan nobody knows: "Unknown", with caps, in dollars, no figures.
TokenLimitsDTO unknownPlanLimits();

class PlanLimits {
public:
    static constexpr std::chrono::seconds kCacheLifetime{60};
    static constexpr std::int64_t kFailuresUntilStale = 2;
    // `clock` (none: the system's) dates the cache; `record`, when given, is cached from the
    // start, dated now.
    explicit PlanLimits(std::function<base::Timestamp()> clock = {}, std::optional<TokenLimitsDTO> record = std::nullopt)
        : cached_(std::move(record)), clock_(clock ? std::move(clock) : &base::now_utc) {
        if (cached_) fetchedAt_ = clock_();
    }

    // How a refresh ended.
    struct Outcome {
        enum class Kind {
            noCredentials,  // none found: the cache empties, the plan is no longer known
            degraded,       // no usable answer: `record` holds the plan without figures
            rejected,       // the vendor refused: the previous record serves another minute, else `record`
            answered,       // `record` holds the figures
        };
        Kind kind;
        std::optional<TokenLimitsDTO> record;
        bool authFailure = false;  // rejected for the credentials
        bool keychainAsked = false;  // the keyring was asked and found nothing: not asked again
    };

    // The cached record while younger than the cache lifetime.
    std::optional<TokenLimitsDTO> fresh() const;
    // What the views show: with consent, the cached record, a stale one too (the metadata tick
    // asks for its refresh); else, and without one, the unknown plan.
    TokenLimitsDTO record() const;
    const std::optional<TokenLimitsDTO>& cached() const { return cached_; }
    bool consented() const { return consented_; }
    bool credentialsStale() const { return credentialsStale_; }
    bool keychainFailed() const { return keychainFailed_; }
    std::int64_t authFailures() const { return authFailures_; }
    // Signalled when a refresh changed the record or the stale flag.
    ConnectOnly<void()> signalChanged() const { return ConnectOnly<void()>(changed_); }

    // Adds `completion` (may be empty) to the refresh's waiters; true when the caller is to start
    // the refresh, none running.
    bool beginRefresh(std::function<void()> completion);
    void finishRefresh(const Outcome& outcome);

    // The consent question: awaitConsent adds a waiter, true for the first (the caller asks);
    // answerConsent stores the answer and tells every waiter. allowKeychainAgain: the user allowed
    // the keyring, so it may be read again.
    bool awaitConsent(std::function<void(bool)> completion);
    void answerConsent(bool consented);
    void allowKeychainAgain() { keychainFailed_ = false; }

    // The notice that the credentials stopped working: a waiter, true for the first (the caller
    // shows it); once closed, consent is withdrawn, the cache emptied and the failure count reset
    // (the stale flag stays), then every waiter runs. Closing signals nothing: the token panel
    // would reload, find the credentials still stale and ask again at once.
    bool awaitCredentialsNotice(std::function<void()> completion);
    void credentialsNoticeClosed();

private:
    std::optional<TokenLimitsDTO> cached_;
    std::optional<base::Timestamp> fetchedAt_;
    std::function<base::Timestamp()> clock_;  // the cache's clock
    std::vector<std::function<void()>> refreshWaiters_;        // completions of the refresh in flight
    bool refreshing_ = false;
    bool consented_ = false;
    std::vector<std::function<void(bool)>> consentWaiters_;  // completions of the question in flight
    std::vector<std::function<void()>> noticeWaiters_;       // completions of the notice shown
    bool keychainFailed_ = false;
    std::int64_t authFailures_ = 0;
    bool credentialsStale_ = false;
    mutable sigc::signal<void()> changed_;
};

}  // namespace kessa::app::controller
