/*
 * Asks a JSON document on the web for the latest version and offers the update when it is newer
 * than the running one. checkForUpdates hands fetchLatestVersion to a background task, which runs
 * curl and passes its output to latestVersionIn. The outcome carries log lines and perhaps a newer
 * version back to the delegate, which logs the lines and shows the alert. A failed fetch or parse
 * ends as one warning line and no alert.
 */
#include "kessa/app/shell/update_check.hpp"

#include <algorithm>

#include <gtkmm/window.h>

#include "kessa/app/controller/background.hpp"
#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/shell/alert_queue.hpp"
#include "kessa/app/shell/app_delegate.hpp"
#include "kessa/app/shell/version_utils.hpp"
#include "kessa/base/json.hpp"
#include "kessa/base/process.hpp"
#include "kessa/base/utf8.hpp"
#include "kessa/base/version.hpp"

namespace kessa::app::shell {
namespace {

constexpr std::size_t kMaxDocumentBytes = 64 * 1024;
constexpr std::chrono::seconds kCurlLimit{35};  // curl's own limit is 30 s

// The timeout comes first, since a curl stopped that way may also have written text or ended by a
// signal. After it, curl's own message is preferred to a bare signal or status number.
std::string curlFailure(const base::ProcessResult& ran) {
    if (ran.timed_out) return "timed out";
    const std::string said{base::trim_ascii_whitespace(ran.err)};
    if (!said.empty()) return said;
    if (ran.term_signal != 0) return "curl ended by signal " + std::to_string(ran.term_signal);
    return "curl exited with status " + std::to_string(ran.exit_code);
}

}  // namespace

UpdateSource UpdateSource::builtIn() { return {KESSA_UPDATE_URL, KESSA_INSTALL_PAGE_URL, KESSA_UPDATE_MEMBER}; }

std::optional<std::string> latestVersionIn(std::string_view document, std::string_view member) {
    try {
        const auto parsed = base::json::Document::parse(document);
        const auto& root = parsed.root();
        if (!root.is_object()) return std::nullopt;
        // One member that is not a string rejects the whole document, so {"app":"1.2.0","build":7}
        // gives nothing even for "app". It also means that as_string below fits whichever member
        // is found.
        for (const auto& m : root.members())
            if (!m.value.is_string()) return std::nullopt;
        const auto* latest = root.find(member);
        if (!latest || latest->as_string().empty()) return std::nullopt;
        // It is logged and shown: no control character may forge a log line.
        const auto& text = latest->as_string();
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
        // would count as below 0x20.
        if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
            return std::nullopt;
        return text;
    } catch (const base::json::Error&) {
        return std::nullopt;
    }
}

UpdateCheckOutcome fetchLatestVersion(const UpdateSource& source, const std::string& current) {
    UpdateCheckOutcome outcome;
    base::ProcessOptions options;
    options.timeout = kCurlLimit;
    // One byte over the limit, so that output longer than 65536 bytes can be told from output of
    // exactly that size.
    options.max_output = kMaxDocumentBytes + 1;
    auto ran = base::run_process({"curl", "-sS", "--proto", "=https", "--max-time", "30", source.url}, options);
    if (!ran) {
        outcome.logLines.emplace_back(controller::LogLevel::warning, "update check failed: " + ran.error());
        return outcome;
    }
    if (!ran->success()) {
        outcome.logLines.emplace_back(controller::LogLevel::warning, "update check failed: " + curlFailure(*ran));
        return outcome;
    }
    const auto latest = ran->out.size() > kMaxDocumentBytes ? std::nullopt : latestVersionIn(ran->out, source.member);
    if (!latest) {
        outcome.logLines.emplace_back(controller::LogLevel::warning,
                                      "update check failed: could not parse version.json");
        return outcome;
    }
    outcome.logLines.emplace_back(controller::LogLevel::info,
                                  "current version " + current + ", latest " + source.member + " version " + *latest);
    if (VersionUtils::isVersion(*latest, current)) outcome.newer = *latest;
    return outcome;
}

void AppDelegate::checkForUpdates() {
    if (updateSource_.url.empty()) return;
    // The work holds its own copy of the source and touches no delegate state; logging and the
    // alert are left to the second function.
    controller::runInBackground(
        shared_from_this(),
        [source = updateSource_] { return fetchLatestVersion(source, std::string(base::kVersion)); },
        [](AppDelegate& self, UpdateCheckOutcome outcome) {
            for (const auto& [level, line] : outcome.logLines) controller::logAt(level, line);
            if (outcome.newer) self.showUpdateAlert(std::string(base::kVersion), *outcome.newer);
        });
}

void AppDelegate::showUpdateAlert(const std::string& currentVersion, const std::string& latestVersion) {
    views::AlertSpec spec;
    spec.style = views::AlertStyle::informational;
    spec.message = "Update Available";
    spec.informativeText = "A new version of kessa is available.\n\nCurrent version: " + currentVersion +
                           "\nLatest version: " + latestVersion;
    spec.buttons = {"Update", "Later"};
    // The weak pointer keeps an open alert from holding the delegate alive. Button 0 is Update;
    // Escape or closing the alert picks Later, the last one.
    queueAlert(alertParent(), std::move(spec), [weak = weak_from_this()](const views::AlertAnswer& answer) {
        auto self = weak.lock();
        if (answer.button != 0 || !self || self->updateSource_.installPage.empty()) return;
        // The parent is asked for again here, as the window may have gone while the alert was
        // open.
        gtk_show_uri(self->alertParent() ? self->alertParent()->gobj() : nullptr,
                     self->updateSource_.installPage.c_str(), GDK_CURRENT_TIME);
    });
}

}  // namespace kessa::app::shell
