#pragma once
// The pieces of the plan-limits lookup that hold no controller state: the plan table, the
// display-mode rule, the usage request and the reading of its reply.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "kessa/base/json.hpp"
#include "kessa/core/usage_endpoint.hpp"

namespace kessa::app::oversight::limits {

struct Plan {
    std::string planName;
    bool hasCaps = true;
};

// The plan of a "claudeAiOauth" object, from its "subscriptionType" and "rateLimitTier".
Plan planFor(const base::json::Json& oauth);

// One usage window of the endpoint's reply; a field missing or of another type stays absent.
struct Window {
    std::optional<double> utilization;
    std::optional<std::string> resetsAt;
};
Window window(const base::json::Json& reply, std::string_view key);  // "five_hour" or "seven_day"

// "utilization" when either window carries a number and the plan has caps or is Enterprise,
// else "dollar".
std::string displayModeFor(const Plan& plan, const Window& fiveHour, const Window& sevenDay);

// The reply's error text when it has the key "error": the error object's "type" text, or the
// error itself when it is a text, else empty. None when there is no "error".
std::optional<std::string> errorText(const base::json::Json& reply);
// Whether an error text names a failed authentication.
bool namesAuthFailure(std::string_view errorText);

// curl's configuration line that carries the token: header = "Authorization: Bearer <token>"
// with the token escaped as quoted configuration values require.
std::string curlConfigLine(std::string_view token);

// What the request gave.
struct UsageReply {
    bool started = false;      // curl could be started
    bool timedOut = false;     // it ran past the time limit and was killed
    int exitStatus = -1;
    std::string output;
};
// `curl -s -K - -H "anthropic-beta: oauth-2025-04-20" <usage URL>`, curl being the program at
// `curl`, with the configuration line on its standard input: the token is never on a command
// line or in a file.
UsageReply requestUsage(const std::filesystem::path& curl, std::string_view token,
                        std::chrono::milliseconds timeLimit = core::kUsageRequestTimeLimit);

}  // namespace kessa::app::oversight::limits
