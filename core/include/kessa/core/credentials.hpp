#pragma once
// The agent's stored OAuth credentials: "~/.claude/.credentials.json", of which only
// "claudeAiOauth"."accessToken" and "claudeAiOauth"."rateLimitTier" are read.
#include <filesystem>
#include <optional>
#include <string>

namespace kessa::core {

std::filesystem::path credentials_path();

// None when the file is missing or unreadable, is not JSON, or the member is not a text.
std::optional<std::string> read_oauth_token();
std::optional<std::string> read_rate_limit_tier();

}  // namespace kessa::core
