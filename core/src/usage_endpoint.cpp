#include "kessa/core/usage_endpoint.hpp"

#include "kessa/base/json.hpp"
#include "kessa/base/process.hpp"

namespace kessa::core {
namespace {

using base::json::RecordReader;
using base::json::Value;

constexpr std::string_view kBetaHeader = "anthropic-beta: oauth-2025-04-20";

std::optional<UsageWindow> read_window(const std::optional<OAuthUsageWindow>& w) {
    if (!w) return std::nullopt;
    auto resets_at = base::parse_rfc3339(w->resets_at);
    if (!resets_at) return std::nullopt;
    return UsageWindow{w->utilization, *resets_at};
}

}  // namespace

void decode(const Value& v, OAuthUsageWindow& out) {
    RecordReader("OAuthUsageWindow").required("utilization", out.utilization).required("resets_at", out.resets_at).read(v);
}

void decode(const Value& v, OAuthUsageResponse& out) {
    RecordReader("OAuthUsageResponse").optional("five_hour", out.five_hour).optional("seven_day", out.seven_day).read(v);
}

TokenLimitInfo TokenLimitInfo::from_oauth(Plan plan, const OAuthUsageResponse& reply) {
    return TokenLimitInfo{plan, plan.has_caps(), read_window(reply.five_hour), read_window(reply.seven_day)};
}

std::optional<OAuthUsageResponse> fetch_oauth_usage(const std::string& token, std::chrono::milliseconds time_limit) {
    base::ProcessOptions options;
    // "-H @-" makes curl read this header from its standard input: the token never shows in a
    // command line or a process listing.
    options.input = "Authorization: Bearer " + token + "\n";
    options.timeout = time_limit;
    // "-q" first: no .curlrc, whose "url" or "proxy" lines could send the token elsewhere.
    auto run = base::run_process({"curl", "-q", "-s", "-f", "-H", "@-", "-H", std::string(kBetaHeader), oauth_usage_url()},
                                 options);
    // Not installed, an HTTP error status ("-f"), no network or no answer in time: no reply.
    if (!run || !run->success()) return std::nullopt;
    try {
        return base::json::from_text<OAuthUsageResponse>(run->out);
    } catch (const base::json::Error&) {
        return std::nullopt;
    }
}

}  // namespace kessa::core
