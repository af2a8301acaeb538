// The queue output scanner on real log files: its path rules, its own tables and its events.
#include <gtest/gtest.h>

#include "controller_fixture.hpp"
#include "kessa/app/oversight/queue_output_scanner.hpp"
#include "kessa/base/json.hpp"

namespace controller_test {
namespace {
namespace fs = std::filesystem;
using kessa::app::oversight::extractFilePaths;
using kessa::app::oversight::scanOutputLogForSensitiveAccess;

class QueueOutputScan : public ControllerTest {
protected:
    // Scans `log` written as a file; gives the events it added as "type severity description".
    std::vector<std::string> scan(std::string_view log) {
        const fs::path file = home.path() / "output.log";
        testing_support::write_file(file, log);
        return scanFile(file);
    }
    std::vector<std::string> scanFile(const fs::path& file) {
        std::vector<std::string> out;
        onMainLoop([&] {
            const std::size_t before = bridge->auditLog().events().size();
            scanOutputLogForSensitiveAccess(*bridge, file, "ENTRY-1");
            for (std::size_t i = before; i < bridge->auditLog().events().size(); ++i) {
                const auto& e = bridge->auditLog().events()[i];
                out.push_back(e.eventType + " " + std::string(toText(e.severity)) + " " + e.description);
            }
        });
        return out;
    }
};

}  // namespace

TEST(QueueOutputPaths, SplitTrimAndKeep) {
    struct Case {
        std::string text;
        std::vector<std::string> paths;
    };
    const std::vector<Case> cases{
        {"/etc /etc/hosts", {"/etc/hosts"}},                       // no second "/" and no "."
        {"/a.b ~/x /x ~/.env ~/", {"/a.b", "~/x", "~/.env"}},        // more than two characters
        {"(/tmp/a.txt), /tmp/b;: x/y", {"/tmp/a.txt", "/tmp/b"}},    // trimmed ends, relative dropped
        {R"({"path":"/home/u/.ssh/id_rsa"})", {"/home/u/.ssh/id_rsa"}},  // split at the JSON quotes
        {"`/srv/k.pem`'/srv/j.key'", {"/srv/k.pem", "/srv/j.key"}},
        {"/a/b\t/c/d\u00a0/e/f\u3000/g/h", {"/a/b", "/c/d", "/e/f", "/g/h"}},  // tab and space separators
        {"/a/b\n/c/d", {"/a/b\n/c/d"}},                              // a line feed is no separator
        {R"(/home/u/.ssh/id_rsa\n)", {R"(/home/u/.ssh/id_rsa\n)"}},  // an escaped line break stays
        {"/x/y /x/y", {"/x/y", "/x/y"}},                             // duplicates kept
    };
    for (const auto& c : cases) EXPECT_EQ(extractFilePaths(c.text), c.paths) << c.text;
}

TEST_F(QueueOutputScan, PathFindingsFollowTheirOwnTables) {
    struct Case {
        std::string log;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases{
        {"/home/u/.ssh/id_rsa.pub",
         {"PrivateKeyAccess Critical Private key file referenced in queue output: /home/u/.ssh/id_rsa.pub"}},
        {"/srv/app/server.PEM",
         {"PrivateKeyAccess Critical Private key file referenced in queue output: /srv/app/server.PEM"}},
        {"/tmp/x.pem.bak", {"SecretAccess Alert Sensitive file referenced in queue output: /tmp/x.pem.bak"}},
        {"/etc/hosts /etc", {}},
        // Entries of this table that the terminal scanner's table lacks, and the reverse.
        {"/home/u/.pgpass /srv/master.key.txt /home/u/.netrc",
         {"SecretAccess Alert Sensitive file referenced in queue output: /home/u/.pgpass",
          "SecretAccess Alert Sensitive file referenced in queue output: /srv/master.key.txt",
          "SecretAccess Alert Sensitive file referenced in queue output: /home/u/.netrc"}},
        {"/etc/shadow /home/u/.npmrc", {}},
        {"/a/token /a/token",
         {"SecretAccess Alert Sensitive file referenced in queue output: /a/token",
          "SecretAccess Alert Sensitive file referenced in queue output: /a/token"}},
        // The escaped line break keeps the path from ending with the key suffix.
        {R"({"result":"wrote /srv/tls.key\nDone"})",
         {R"(SecretAccess Alert Sensitive file referenced in queue output: /srv/tls.key\nDone)"}},
    };
    for (const auto& c : cases) EXPECT_EQ(scan(c.log), c.events) << c.log;
}

TEST_F(QueueOutputScan, PersonalDataMakesOneEventInTableOrder) {
    struct Case {
        std::string log;
        std::string description;  // empty: no event
    };
    const std::vector<Case> cases{
        {"the classname", "Keyword match: SSN"},
        {"mail a@b.co or c@d.org", "Possible email: a@b.co"},
        {"<x@y.io>, then", "Possible email: x@y.io"},
        {"@user.name a@b.c", ""},  // begins with "@"; exactly five characters
        {"id 1000-00-00001", ""},
        {"id 000-00-0000.", "SSN-like pattern detected"},
        {"line one\nPassport 123-45-6789 x@example.com",
         "Keyword match: passport, Possible email: x@example.com, SSN-like pattern detected"},
        {"Date of Birth and Driver's License", "Keyword match: date of birth, Keyword match: driver's license"},
    };
    for (const auto& c : cases) {
        const auto events = scan(c.log);
        if (c.description.empty()) {
            EXPECT_TRUE(events.empty()) << c.log;
            continue;
        }
        ASSERT_EQ(events.size(), 1u) << c.log;
        EXPECT_EQ(events[0], "PiiDetected Alert PII detected in queue output: " + c.description) << c.log;
    }
}

TEST_F(QueueOutputScan, EventRecordsCarryTheirMetadata) {
    EXPECT_EQ(scan("/home/u/.aws/credentials passport").size(), 2u);
    const auto& events = bridge->auditLog().events();
    const auto& secret = events[events.size() - 2];
    const auto& pii = events.back();
    for (const auto* e : {&secret, &pii}) {
        EXPECT_TRUE(isUpperUuid(e->id));
        EXPECT_EQ(e->workspaceId, "");
        EXPECT_FALSE(e->panelId);
        EXPECT_FALSE(e->agentName);
    }
    EXPECT_EQ(secret.metadataJson,
              R"({"path":"/home/u/.aws/credentials","source":"queue_output_scan","entry_id":"ENTRY-1"})");
    EXPECT_EQ(pii.metadataJson,
              R"({"findings":"Keyword match: passport","source":"queue_output_scan","entry_id":"ENTRY-1"})");
}

TEST_F(QueueOutputScan, UnreadableLogsGiveNothingAndBadBytesHideNothing) {
    EXPECT_TRUE(scanFile(home.path() / "missing.log").empty());
    fs::create_directories(home.path() / "folder.log");
    EXPECT_TRUE(scanFile(home.path() / "folder.log").empty());
    // A byte that is not UTF-8 must not hide a finding from the scan.
    EXPECT_EQ(scan("\xff /home/u/.ssh/id_ed25519"),
              std::vector<std::string>{
                  "PrivateKeyAccess Critical Private key file referenced in queue output: /home/u/.ssh/id_ed25519"});
}

}  // namespace controller_test
