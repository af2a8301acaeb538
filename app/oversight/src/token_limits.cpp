#include "kessa/app/oversight/token_limits.hpp"

#include <array>

#include <glib.h>

#include "kessa/base/process.hpp"

namespace kessa::app::oversight::limits {
namespace {

using base::json::Json;

// The plan table, looked up by the lower-cased "subscriptionType"; a missing one counts as
// empty. Max plans settle their multiple by the rate-limit tier.
struct PlanRow {
    std::string_view subscription;
    std::string_view planName;
    bool hasCaps;
};
constexpr std::array<PlanRow, 6> kPlans{{
    {"max", "Max (5x)", true},
    {"pro", "Pro", true},
    {"team", "Team", true},
    {"enterprise", "Enterprise", false},
    {"api", "API", false},
    {"", "Pro", true},
}};
constexpr std::string_view kMax20 = "Max (20x)";
constexpr std::string_view kMax20Tier = "20x";

constexpr std::string_view kAuthWords[] = {"authentication", "invalid", "unauthorized", "forbidden"};
constexpr std::string_view kBetaHeader = "anthropic-beta: oauth-2025-04-20";

std::string textMember(const Json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ASCII lower-casing is exact for the table: no other character lower-cases to its letters.
std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The first letter of each word upper case (title case), the others lower case; words are
// separated by white space.
std::string capitalised(const std::string& text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    std::string out;
    bool wordStart = true;
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        const gunichar mapped = wordStart ? g_unichar_totitle(c) : g_unichar_tolower(c);
        char buf[6];
        out.append(buf, static_cast<std::size_t>(g_unichar_to_utf8(mapped, buf)));
        wordStart = g_unichar_isspace(c);
    }
    return out;
}

}  // namespace

Plan planFor(const Json& oauth) {
    const std::string stored = textMember(oauth, "subscriptionType");
    const std::string lower = asciiLower(stored);
    for (const auto& row : kPlans) {
        if (row.subscription != lower) continue;
        if (row.subscription == "max" && textMember(oauth, "rateLimitTier").find(kMax20Tier) != std::string::npos)
            return {std::string(kMax20), row.hasCaps};
        return {std::string(row.planName), row.hasCaps};
    }
    return {capitalised(stored), true};
}

Window window(const Json& reply, std::string_view key) {
    Window w;
    auto it = reply.find(key);
    if (it == reply.end() || !it->is_object()) return w;
    if (auto u = it->find("utilization"); u != it->end() && u->is_number()) w.utilization = u->get<double>();
    if (auto r = it->find("resets_at"); r != it->end() && r->is_string()) w.resetsAt = r->get<std::string>();
    return w;
}

std::string displayModeFor(const Plan& plan, const Window& fiveHour, const Window& sevenDay) {
    if (!fiveHour.utilization && !sevenDay.utilization) return "dollar";
    if (plan.hasCaps || asciiLower(plan.planName) == "enterprise") return "utilization";
    return "dollar";
}

std::optional<std::string> errorText(const Json& reply) {
    auto it = reply.find("error");
    if (it == reply.end()) return std::nullopt;
    if (it->is_object()) return textMember(*it, "type");
    if (it->is_string()) return it->get<std::string>();
    return std::string();
}

bool namesAuthFailure(std::string_view text) {
    for (auto word : kAuthWords)
        if (text.find(word) != std::string_view::npos) return true;
    return false;
}

std::string curlConfigLine(std::string_view token) {
    std::string line = "header = \"Authorization: Bearer ";
    for (char c : token) {
        switch (c) {
            case '\\': line += "\\\\"; break;
            case '"': line += "\\\""; break;
            case '\r': line += "\\r"; break;
            case '\n': line += "\\n"; break;
            default: line += c;
        }
    }
    line += "\"\n";
    return line;
}

UsageReply requestUsage(const std::filesystem::path& curl, std::string_view token, std::chrono::milliseconds timeLimit) {
    base::ProcessOptions options;
    options.input = curlConfigLine(token);
    options.timeout = timeLimit;
    // "-q" first: no .curlrc, which any program that can write HOME or the config folder could make
    // send the token elsewhere (another "url", a "proxy"); only this command line counts.
    auto run = base::run_process({curl.string(), "-q", "-s", "-K", "-", "-H", std::string(kBetaHeader), core::oauth_usage_url()},
                                 options);
    if (!run) return {};
    return {true, run->timed_out, run->exit_code, std::move(run->out)};
}

}  // namespace kessa::app::oversight::limits
