// Token cost and plan limits. The journal scan, the credentials read and the usage request are
// slow, so the lock is held only to copy what they need.
#include "kessa/bridge/kessa_bridge.hpp"
#include "kessa/bridge/state.hpp"
#include "kessa/core/cost_tracker.hpp"
#include "kessa/core/credentials.hpp"
#include "kessa/core/plan.hpp"
#include "kessa/core/usage_endpoint.hpp"

namespace kessa::bridge {
namespace {

// The plan from the configured "plan" text; on a poisoned lock it is detected without it.
core::Plan detect_plan(const SharedState& state) {
    // The text is copied out of the state, so the view passed to Plan::detect points into the
    // local `configured` and stays valid for that call.
    const auto configured = state->with([](BridgeState& s, bool poisoned) -> std::optional<std::string> {
        if (poisoned) return std::nullopt;
        return s.config.get("plan");
    });
    return core::Plan::detect(configured ? std::optional<std::string_view>(*configured) : std::nullopt);
}

// The plan's windows from the vendor's endpoint; none without a stored token or when the request
// fails.
std::optional<core::TokenLimitInfo> fetch_limits(core::Plan plan) {
    auto token = core::read_oauth_token();
    if (!token) return std::nullopt;
    auto reply = core::fetch_oauth_usage(*token);
    if (!reply) return std::nullopt;
    return core::TokenLimitInfo::from_oauth(plan, *reply);
}

// "utilization" needs limits with caps and at least one window: caps with only seven_day set are
// enough, while caps without a window, or no limits at all, give "dollar".
std::string display_mode(const std::optional<core::TokenLimitInfo>& limits) {
    return limits && limits->has_caps && (limits->five_hour || limits->seven_day) ? "utilization" : "dollar";
}

std::optional<double> utilization(const std::optional<core::UsageWindow>& w) {
    return w ? std::optional(w->utilization) : std::nullopt;
}

// A missing window stays nullopt, so it can be told from one that has a reset time.
std::optional<std::string> resets_at(const std::optional<core::UsageWindow>& w) {
    return w ? std::optional(time_text(w->resets_at)) : std::nullopt;
}

}  // namespace

ProjectCostDTO KessaBridge::get_project_cost() {
    // Returned as a copy, because the workspace may change once the lock is released. A poisoned
    // lock and a missing active workspace both give an empty string, and the caller then gets a
    // default DTO without any scan or request.
    const std::string cwd = state_->with([](BridgeState& s, bool poisoned) -> std::string {
        const core::Workspace* w = poisoned ? nullptr : s.workspace_manager.active();
        return w ? w->cwd : std::string();
    });
    if (cwd.empty()) return ProjectCostDTO{};

    const core::ProjectCostSummary sum = core::CostTracker::for_project_detailed(cwd);
    const core::Plan plan = detect_plan(state_);
    // When the limits cannot be fetched, the costs are still returned, with "dollar" as the mode
    // and both utilizations empty.
    const auto limits = fetch_limits(plan);
    // The values are matched to the fields by position, so their order must follow the struct's.
    // Two neighbours of the same type would change places without a compile error.
    return ProjectCostDTO{sum.session_cost_usd,
                          sum.session_input_tokens,
                          sum.session_output_tokens,
                          sum.session_cache_read_tokens,
                          sum.session_cache_write_tokens,
                          sum.alltime_cost_usd,
                          sum.alltime_input_tokens,
                          sum.alltime_output_tokens,
                          sum.alltime_cache_read_tokens,
                          sum.alltime_cache_write_tokens,
                          sum.sessions.size(),
                          std::string(plan.display_name()),
                          display_mode(limits),
                          limits ? utilization(limits->five_hour) : std::nullopt,
                          limits ? utilization(limits->seven_day) : std::nullopt};
}

TokenLimitsDTO KessaBridge::get_token_limits() {
    const core::Plan plan = detect_plan(state_);
    const auto limits = fetch_limits(plan);
    // Without a reply the caps flag comes from the plan itself, and the four window values stay
    // empty. With one, the flag is taken from the limits built out of it.
    if (!limits) return TokenLimitsDTO{std::string(plan.name()), plan.has_caps(), "dollar", {}, {}, {}, {}};
    return TokenLimitsDTO{std::string(plan.name()),       limits->has_caps,
                          display_mode(limits),           utilization(limits->five_hour),
                          resets_at(limits->five_hour),   utilization(limits->seven_day),
                          resets_at(limits->seven_day)};
}

}  // namespace kessa::bridge
