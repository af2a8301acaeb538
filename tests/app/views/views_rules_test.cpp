// Rules of the sidebar and the terminal scan that need no window: how long ago a workspace was
// closed, and the audit events a terminal's findings make.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "kessa/app/controller/stamps.hpp"
#include "kessa/app/views/sidebar_view.hpp"
#include "kessa/app/views/terminal_audit.hpp"
#include "kessa/base/time.hpp"

namespace {

using kessa::app::controller::AuditSeverityDTO;
using kessa::app::oversight::AuditScanner;

// `now` is fixed and passed in, so the result does not depend on the clock. The cases sit on both
// sides of each change of unit, and units are cut off, not rounded: 3599 seconds are 59 full
// minutes, 86399 seconds 23 full hours. Stamps that cannot be read give an empty text.
TEST(FormatClosedTime, CountsWholeUnitsSinceTheStamp) {
    const auto now = *kessa::base::parse_rfc3339("2026-03-10T12:00:00Z");
    const auto ago = [&](int seconds) { return kessa::app::controller::timestampText(now - std::chrono::seconds(seconds)); };
    const struct {
        std::string stamp, shown;
    } cases[] = {
        {ago(0), "just now"},      {ago(59), "just now"},   {ago(60), "1m ago"},
        {ago(3599), "59m ago"},    {ago(3600), "1h ago"},   {ago(86399), "23h ago"},
        {ago(86400), "1d ago"},    {ago(-3600), "just now"},  // a stamp in the future
        {"x", ""},                 {"2026-03-10T11:00:00.5Z", ""},  // a fraction is no whole-second stamp
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kessa::app::views::SidebarView::formatClosedTime(c.stamp, now), c.shown) << c.stamp;
}

// Findings come out in a fixed order, files, then personal data, then agent commands, and the
// checks below rely on it by index.
TEST(TerminalFindings, EachKindHasItsKeyAndEvent) {
    AuditScanner::ScanResult result;
    result.sensitiveFiles = {{"~/.ssh/id_rsa", "PrivateKeyAccess", AuditSeverityDTO::critical}};
    result.piiFindings = {"SSN-like pattern detected"};
    // Long enough to be cut twice. "claude " has 7 characters, so the key keeps 7 + 43 = 50 of the
    // command and the metadata 7 + 193 = 200.
    result.agentCommands = {"claude " + std::string(300, 'x')};
    const auto findings = kessa::app::views::terminalFindings(result, "W", "P");
    // Has to be an ASSERT, because the loop below indexes three findings.
    ASSERT_EQ(findings.size(), 3u);
    struct Expected {
        std::string key, type, description, metadata;
    };
    const Expected expected[] = {
        {"PrivateKeyAccess:~/.ssh/id_rsa", "PrivateKeyAccess", "Sensitive file detected: ~/.ssh/id_rsa",
         R"({"path":"~\/.ssh\/id_rsa"})"},
        {"PII:SSN-like pattern detected", "PiiDetected", "SSN-like pattern detected", "{}"},
        {"Agent:claude " + std::string(43, 'x'), "AgentInvocation", "Agent command detected",
         R"({"command":"claude )" + std::string(193, 'x') + R"("})"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(findings[i].key, expected[i].key);
        EXPECT_EQ(findings[i].event.eventType, expected[i].type);
        EXPECT_EQ(findings[i].event.description, expected[i].description);
        EXPECT_EQ(findings[i].event.metadataJson, expected[i].metadata);
        EXPECT_EQ(findings[i].event.workspaceId, "W");
        EXPECT_EQ(findings[i].event.panelId, "P");
    }
    // Only the sensitive file brings a severity of its own, which is passed on; the other two get
    // theirs from their kind.
    EXPECT_EQ(findings[0].event.severity, AuditSeverityDTO::critical);
    EXPECT_EQ(findings[1].event.severity, AuditSeverityDTO::alert);
    EXPECT_EQ(findings[2].event.severity, AuditSeverityDTO::info);
}

}  // namespace
