#pragma once
// The agent vendor's OAuth usage endpoint: how much of the plan's five-hour and seven-day
// allowances is used, asked through `curl` with the agent's own access token.
#include <chrono>
#include <optional>
#include <string>

#include "kessa/base/time.hpp"
#include "kessa/core/plan.hpp"

namespace kessa::core {

// One window of the endpoint's reply, as sent.
struct OAuthUsageWindow {
    double utilization = 0;
    std::string resets_at;  // RFC 3339 text
};

// The endpoint's reply ("five_hour" and "seven_day", each missing or null when absent).
struct OAuthUsageResponse {
    std::optional<OAuthUsageWindow> five_hour;
    std::optional<OAuthUsageWindow> seven_day;
};

// A usage window with its reset time read.
struct UsageWindow {
    double utilization = 0;
    base::Timestamp resets_at;

    friend bool operator==(const UsageWindow&, const UsageWindow&) = default;
};

// A plan together with the windows the endpoint reported for it.
struct TokenLimitInfo {
    Plan plan = Plan::Pro;
    bool has_caps = true;
    std::optional<UsageWindow> five_hour;
    std::optional<UsageWindow> seven_day;

    // Keeps a window only when its "resets_at" is an RFC 3339 date-time (converted to UTC).
    static TokenLimitInfo from_oauth(Plan plan, const OAuthUsageResponse& reply);
};

// A hung request never holds the caller longer than this; curl is killed after it.
inline constexpr std::chrono::milliseconds kUsageRequestTimeLimit{15'000};

// "https://{host}/api/oauth/usage", the host fixed when the program was built.
std::string oauth_usage_url();

// Runs `curl -s -f -H @- -H "anthropic-beta: oauth-2025-04-20" {url}` and hands it the
// authorization header on standard input, so the token never appears in a command line. None
// when curl cannot start, fails, runs past `time_limit` or answers something unreadable.
std::optional<OAuthUsageResponse> fetch_oauth_usage(const std::string& token,
                                                    std::chrono::milliseconds time_limit = kUsageRequestTimeLimit);

}  // namespace kessa::core
