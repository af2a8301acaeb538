#pragma once
// Asking the maker's version endpoint whether a newer release exists: one curl run (HTTPS only,
// bounded in time and size) whose JSON document names the latest version of each platform.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kessa/app/controller/log_line.hpp"

namespace kessa::app::shell {

struct UpdateSource {
    std::string url;          // the version document; empty: no check is made
    std::string installPage;  // opened by "Update"; empty: nothing opens
    std::string member;       // the document's member naming this platform's latest version

    static UpdateSource builtIn();  // the build's settings
};

struct UpdateCheckOutcome {
    // Without the "kessa: " prefix: a failure as a warning, the versions compared as info.
    std::vector<std::pair<controller::LogLevel, std::string>> logLines;
    std::optional<std::string> newer;   // the latest version, when it is newer than the current one
};

// The version a document names under `member`: none unless the document is an object whose
// members are all strings and that member is a non-empty text without control characters.
std::optional<std::string> latestVersionIn(std::string_view document, std::string_view member);

// Runs curl for `source.url` and judges its answer against `current`. Blocks up to 35 s: call
// it on a worker.
UpdateCheckOutcome fetchLatestVersion(const UpdateSource& source, const std::string& current);

}  // namespace kessa::app::shell
