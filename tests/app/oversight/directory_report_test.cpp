// A terminal's directory report, from the emulator's OSC 7 text to the stored directory and
// the audit events of a sensitive place.
#include <gtest/gtest.h>

#include <functional>

#include <glib.h>

#include "services_fixture.hpp"
#include "kessa/app/controller/audit_event.hpp"
#include "kessa/app/controller/directory_report.hpp"
#include "running_agent.hpp"

namespace controller_test {
namespace {

TEST(DirectoryReport, OnlyThisMachinesDirectoriesCount) {
    const std::string host = g_get_host_name();
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"file:///home/a/my%20dir", "file:///home/a/my%20dir"},
        {"file://localhost/tmp", "file:///tmp"},
        {"file://" + host + "/srv/x%2Fy", "file:///srv/x%2Fy"},
        {"file://other.example/etc", std::nullopt},
        {"file://hostonly", std::nullopt},
        {"http://" + host + "/x", std::nullopt},
        {"/plain/path", std::nullopt},
    };
    for (const auto& [uri, expected] : cases) EXPECT_EQ(localDirectoryReport(uri), expected) << uri;
}

TEST(TerminalAudit, MetadataEscapesSlashesAndStaysJson) {
    using kessa::base::json::OrderedJson;
    EXPECT_EQ(terminalAuditMetadata(OrderedJson{{"path", "/home/a/.ssh/id_rsa"}}),
              R"({"path":"\/home\/a\/.ssh\/id_rsa"})");
    const std::string odd = terminalAuditMetadata(OrderedJson{{"path", "a\\/b\"c"}});
    EXPECT_EQ(OrderedJson::parse(odd)["path"], "a\\/b\"c") << odd;
    EXPECT_EQ(terminalAuditMetadata(OrderedJson::array()), "{}");
}

using PanelDirectoryReport = ServicesTest;

TEST_F(PanelDirectoryReport, StoresTheDirectoryAndAuditsSensitivePlaces) {
    struct Case {
        std::string uri;
        std::string cwd;                       // the panel's directory afterwards
        std::vector<std::string> eventTypes;   // the audit events it added
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"file:///home/a/my%20dir/", "/home/a/my dir", {}, {"sidebarMetadata"}},
        {"file://other.example/home/a/.ssh/id_keys", "/start", {}, {}},
        {"not a file address", "/start", {}, {}},
        {"file:///home/a/.ssh/id_keys", "/home/a/.ssh/id_keys", {"PrivateKeyAccess"}, {"sidebarMetadata"}},
        // An escaped name is decoded before the scan, so it hides nothing.
        {"file://localhost/home/a/%2Eenv.d", "/home/a/.env.d", {"SecretAccess"}, {"sidebarMetadata"}},
    };
    const testing_support::RunningAgent agent;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        SetUp();
        onMainLoop([&] {
            const auto ws = bridge->createWorkspace("w", "/start");
            const std::string panel = *bridge->workspaces().focusedPanelId();
            services->updatePanelAgents({{panel, agent.shellPid(), agent.foregroundGroup()}});
            ASSERT_EQ(bridge->workspaces().panelAgents(), (std::map<std::string, std::string>{{panel, "claude"}}));
            const std::size_t before = bridge->auditLog().events().size();
            calls->clear();
            services->directoryReported(ws.id, panel, c.uri);
            EXPECT_EQ(bridge->workspaces().panelCwds().at(panel), c.cwd);
            EXPECT_EQ(callTexts(), c.calls);
            std::vector<std::string> added;
            for (std::size_t i = before; i < bridge->auditLog().events().size(); ++i) {
                const auto& event = bridge->auditLog().events()[i];
                added.push_back(event.eventType);
                EXPECT_EQ(event.workspaceId, ws.id);
                EXPECT_EQ(event.panelId, panel);
                EXPECT_EQ(event.agentName, "claude");
                EXPECT_EQ(event.description.rfind("Sensitive file path: ", 0), 0u) << event.description;
            }
            EXPECT_EQ(added, c.eventTypes);
        });
    }
}

TEST_F(PanelDirectoryReport, EveryVisitToASensitivePlaceIsRecordedButTheSidebarHearsOnce) {
    onMainLoop([&] {
        const auto ws = bridge->createWorkspace("w", "/start");
        const std::string panel = *bridge->workspaces().focusedPanelId();
        const std::size_t before = bridge->auditLog().events().size();
        calls->clear();
        for (int i = 0; i < 2; ++i) services->directoryReported(ws.id, panel, "file:///home/a/.ssh/id_keys/");
        EXPECT_EQ(bridge->auditLog().events().size(), before + 2);
        EXPECT_EQ(callTexts(), std::vector<std::string>{"sidebarMetadata"});
        EXPECT_EQ(bridge->workspaces().list().front().cwd, "/home/a/.ssh/id_keys") << "the focused panel moves its workspace";
    });
}

TEST_F(PanelDirectoryReport, AStreamOfReportsIsFoldedPerPanelAndPlace) {
    struct Case {
        const char* name;
        std::function<std::string(int)> uri;  // the i-th report
        std::size_t events;                   // recorded for 1,000 reports
    };
    const Case cases[] = {
        // Ten visits listed, then the counts 1, 10 and 100 of the 990 others.
        {"one place", [](int) { return std::string("file:///home/a/.ssh/id_keys"); }, 10 + 3},
        // A hundred findings listed in the panel, then the counts 1, 10 and 100 of the 900 others.
        {"ever new places", [](int i) { return "file:///home/a/.ssh/id_keys" + std::to_string(i); }, 100 + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        onMainLoop([&] {
            const auto ws = bridge->createWorkspace("w", "/start");
            const std::string panel = *bridge->workspaces().focusedPanelId();
            const std::size_t before = bridge->auditLog().events().size();
            for (int i = 0; i < 1000; ++i) services->directoryReported(ws.id, panel, c.uri(i));
            ASSERT_EQ(bridge->auditLog().events().size(), before + c.events);
            const auto& last = bridge->auditLog().events().back();
            EXPECT_EQ(last.eventType, "PrivateKeyAccess");
            EXPECT_EQ(kessa::base::json::Json::parse(last.metadataJson).value("count", ""), "100") << last.metadataJson;
            EXPECT_NE(last.description.find("100 reports from this panel past the limit"), std::string::npos)
                << last.description;

            // Another panel has limits of its own.
            bridge->splitTerminal(kessa::app::controller::SplitOrientationDTO::horizontal);
            const std::string other = *bridge->workspaces().focusedPanelId();
            const std::size_t afterSplit = bridge->auditLog().events().size();
            services->directoryReported(ws.id, other, c.uri(0));
            EXPECT_EQ(bridge->auditLog().events().size(), afterSplit + 1);
            EXPECT_EQ(bridge->auditLog().events().back().panelId, other);
        });
    }
}

}  // namespace
}  // namespace controller_test
