#include "kessa/core/credentials.hpp"

#include "kessa/base/file.hpp"
#include "kessa/base/json.hpp"
#include "kessa/core/agent_journals.hpp"

namespace kessa::core {
namespace {

// The text member `key` of the top-level "claudeAiOauth" object. Failures are silent: the caller
// only learns that there is no such text.
std::optional<std::string> read_oauth_member(std::string_view key) {
    auto text = base::read_file(credentials_path());
    if (!text) return std::nullopt;
    base::json::Json root;
    try {
        // Of repeated keys the last one counts, as in any JSON object read whole.
        root = base::json::Document::parse(*text).root().to_json();
    } catch (const base::json::Error&) {
        return std::nullopt;
    }
    if (!root.is_object()) return std::nullopt;
    auto oauth = root.find("claudeAiOauth");
    if (oauth == root.end() || !oauth->is_object()) return std::nullopt;
    auto member = oauth->find(key);
    if (member == oauth->end() || !member->is_string()) return std::nullopt;
    return member->get<std::string>();
}

}  // namespace

std::filesystem::path credentials_path() { return default_claude_dir() / ".credentials.json"; }

std::optional<std::string> read_oauth_token() { return read_oauth_member("accessToken"); }

std::optional<std::string> read_rate_limit_tier() { return read_oauth_member("rateLimitTier"); }

}  // namespace kessa::core
