#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "kessa/app/oversight/audit_day_files.hpp"
#include "kessa/base/file.hpp"
#include "temp_home.hpp"
#include "verbose_logs.hpp"

using namespace kessa::app::oversight;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// Ten hours east of UTC all year: the local day of 2026-03-07T20:00:00Z is 2026-03-08.
class DayFiles : public ::testing::Test {
protected:
    void SetUp() override {
        home.set("TZ", "XST-10");
        ::tzset();
    }
    void TearDown() override {
        home.unset("TZ");
        ::tzset();
    }
    static std::string read(const fs::path& p) { return kessa::base::read_file(p).value(); }
    static unsigned mode(const fs::path& p) {
        struct stat st{};
        ::lstat(p.c_str(), &st);
        return st.st_mode & 0777;
    }
    testing_support::TempHome home;
};

kessa::base::Timestamp at(std::string_view text) { return *kessa::base::parse_rfc3339(text); }

}  // namespace

TEST_F(DayFiles, LinesHoldTheEightKeysInOrder) {
    AuditEventInfoDTO bare{"A1", "2026-03-07T09:00:00Z", "", std::nullopt, "AppLaunched", AuditSeverityDTO::info,
                           "kessa launched", R"({"version":"0.1.0-beta.21"})", std::nullopt};
    AuditEventInfoDTO full{"B2", "2026-03-07T09:00:01Z", "W", "P", "AgentInvocation", AuditSeverityDTO::critical,
                           "bad \xFF byte", "{}", "claude"};
    EXPECT_EQ(auditLine(bare),
              R"({"id":"A1","timestamp":"2026-03-07T09:00:00Z","workspace_id":"","panel_id":"","event_type":"AppLaunched",)"
              R"("severity":"Info","description":"kessa launched","metadata":"{\"version\":\"0.1.0-beta.21\"}"})"
              "\n");
    // The agent name is not written; invalid UTF-8 is written as U+FFFD instead of losing the event.
    EXPECT_EQ(auditLine(full),
              R"({"id":"B2","timestamp":"2026-03-07T09:00:01Z","workspace_id":"W","panel_id":"P",)"
              R"("event_type":"AgentInvocation","severity":"Critical","description":"bad )"
              "\xEF\xBF\xBD"
              R"( byte","metadata":"{}"})"
              "\n");
    auto back = parseAuditDayText(auditLine(bare));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].panelId, std::optional<std::string>(""));  // written empty, read back empty
    EXPECT_EQ(back[0].metadataJson, bare.metadataJson);
    EXPECT_EQ(back[0].agentName, std::nullopt);
}

TEST_F(DayFiles, FileNamesFollowTheLocalDay) {
    const Day d = localDay(at("2026-03-07T20:00:00Z"));
    EXPECT_EQ(auditDateText(d), "2026-03-08");
    EXPECT_EQ(auditFilePath(d), home.path() / ".config/kessa/audit/audit-2026-03-08.jsonl");
    EXPECT_EQ(startOfLocalDay(d), at("2026-03-07T14:00:00Z"));
    for (const char* bad : {"2026-3-08", "2026-02-30", "notes", "2026-03-08x"})
        EXPECT_FALSE(parseAuditDateText(bad).has_value()) << bad;
}

TEST_F(DayFiles, AppendCreatesPrivateFilesRepairsTornLinesAndFollowsNoLink) {
    const mode_t old = ::umask(0);  // the modes must not depend on the umask
    const fs::path file = auditFilePath(Day{2026y / 3 / 8});
    ASSERT_TRUE(appendToDayFile(file, "one\n", false).ok());
    ::umask(old);
    EXPECT_EQ(mode(home.path() / ".config"), 0700u);
    EXPECT_EQ(mode(file.parent_path()), 0700u);
    EXPECT_EQ(mode(file), 0600u);

    std::ofstream(file, std::ios::app) << "tor";  // a crash in the middle of a line
    ASSERT_TRUE(appendToDayFile(file, "two\n", true).ok());
    EXPECT_EQ(read(file), "one\ntor\ntwo\n");

    const fs::path target = home.path() / "elsewhere";
    std::ofstream(target) << "keep";
    const fs::path link = auditFilePath(Day{2026y / 3 / 9});
    fs::create_symlink(target, link);
    // The link is moved aside, never written through, and the day gets a file of its own.
    EXPECT_TRUE(appendToDayFile(link, "x\n", false).ok());
    EXPECT_EQ(read(target), "keep");
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(read(link), "x\n");
}

TEST_F(DayFiles, AWideFileAndFolderAreNarrowed) {
    const fs::path file = auditFilePath(Day{2026y / 3 / 8});
    testing_support::write_file(file, "old\n");
    ::chmod(file.c_str(), 0644);
    ::chmod(file.parent_path().c_str(), 0755);
    ASSERT_TRUE(appendToDayFile(file, "new\n", false).ok());
    EXPECT_EQ(mode(file), 0600u);
    EXPECT_EQ(mode(file.parent_path()), 0700u);
    EXPECT_EQ(read(file), "old\nnew\n");
}

TEST_F(DayFiles, BlockedNamesCarryTheUtcTime) {
    EXPECT_EQ(auditBlockedName("audit-2026-03-08.jsonl", at("2026-03-07T20:01:02Z")),
              "audit-2026-03-08.jsonl.blocked-20260307T200102Z");
}

namespace {

// A tmpfs of `bytes` mounted over `dir` for the test's life (root only).
struct SmallDisk {
    SmallDisk(const fs::path& where, std::size_t bytes) : dir(where) {
        fs::create_directories(dir);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
        mounted = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) ::umount2(dir.c_str(), MNT_DETACH);
    }
    // Writes a file until the disk refuses more.
    void fill(const fs::path& file) const {
        const std::string block(4096, 'f');
        std::FILE* f = std::fopen(file.c_str(), "w");
        while (f && std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
        }
        if (f) std::fclose(f);
    }
    fs::path dir;
    bool mounted = false;
};

}  // namespace

TEST_F(DayFiles, AFlushThatRunsOutOfSpaceIsTakenBackSoEachLineLandsOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    SmallDisk disk(home.path() / "small", 256 * 1024);
    ASSERT_TRUE(disk.mounted) << std::strerror(errno);
    const fs::path file = disk.dir / "audit-2026-03-08.jsonl";
    ASSERT_TRUE(appendToDayFile(file, "first\n", false).ok());
    disk.fill(disk.dir / "filler");

    std::string batch;
    for (int i = 0; i < 400; ++i) batch += "{\"event\":" + std::to_string(i) + ",\"pad\":\"" + std::string(80, 'p') + "\"}\n";
    const auto failed = appendToDayFile(file, batch, true);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), std::errc::no_space_on_device);
    EXPECT_EQ(read(file), "first\n") << "no torn line and no part of the batch";

    fs::remove(disk.dir / "filler");
    ASSERT_TRUE(appendToDayFile(file, batch, true).ok());
    EXPECT_EQ(read(file), "first\n" + batch);
}

TEST_F(DayFiles, ReaderSkipsDamagedLinesAndTakesTheRange) {
    const fs::path dir = auditLogDirectory();
    testing_support::write_file(dir / "audit-2026-03-07.jsonl",
                                R"({"id":"a","timestamp":"2026-03-07T01:00:00Z","severity":"WARN","event_type":"A"})"
                                "\n\n"
                                R"(["not","an","object"])"
                                "\n"
                                "{\"id\":\"bad\",\"description\":\"\xC3\x28\"}\n"
                                "not json\n"
                                R"({"id":"b","timestamp":"2026-03-07T02:00:00Z","severity":"crit"})"
                                "\n"
                                R"({"id":"c","timestamp":"2026-03-07T03:00:00.5Z","severity":"Fatal"})"
                                "\n");
    // The next day's file holds an event of the 7th flushed after midnight and one past the range.
    testing_support::write_file(dir / "audit-2026-03-08.jsonl",
                                R"({"id":"d","timestamp":"2026-03-07T13:59:59Z","severity":"alert"})"
                                "\n"
                                R"({"id":"e","timestamp":"2026-03-07T14:00:01Z"})");

    const auto from = startOfLocalDay(Day{2026y / 3 / 7}), to = startOfLocalDay(Day{2026y / 3 / 8});
    struct Row {
        std::string id, type;
        AuditSeverityDTO severity;
    };
    std::vector<Row> got;
    for (const auto& e : readAuditRange(dir, from, to)) got.push_back({e.id, e.eventType, e.severity});
    const std::vector<Row> expected = {{"d", "Unknown", AuditSeverityDTO::alert},
                                       {"c", "Unknown", AuditSeverityDTO::info},  // fraction: unreadable, kept
                                       {"b", "Unknown", AuditSeverityDTO::critical},
                                       {"a", "A", AuditSeverityDTO::warning}};
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, expected[i].id);
        EXPECT_EQ(got[i].type, expected[i].type);
        EXPECT_EQ(got[i].severity, expected[i].severity) << got[i].id;
    }
    EXPECT_TRUE(readAuditRange(dir, to, from).empty());
    EXPECT_TRUE(readAuditRange(home.path() / "missing", from, to).empty());
}

TEST_F(DayFiles, PurgeKeepsAWeekAndOtherNames) {
    const testing_support::VerboseLogs verbose;  // what the purge removed is logged as info
    const fs::path dir = auditLogDirectory();
    const Day today{2026y / 3 / 10};
    struct Case {
        std::string name;
        bool kept;
    } cases[] = {{"audit-2026-03-10.jsonl", true}, {"audit-2026-03-09.jsonl", true},
                 {"audit-2026-03-08.jsonl", true}, {"audit-2026-03-07.jsonl", true},
                 {"audit-2026-03-06.jsonl", true}, {"audit-2026-03-05.jsonl", true},
                 {"audit-2026-03-04.jsonl", true}, {"audit-2026-03-03.jsonl", true},
                 {"audit-2026-03-02.jsonl", false}, {"audit-2025-12-31.jsonl", false},
                 {"audit-notes.jsonl", true},       {"audit.jsonl", false},
                 {"audit-2026-03-01.txt", true}};
    for (const auto& c : cases) testing_support::write_file(dir / c.name, "{}\n");
    testing::internal::CaptureStderr();
    purgeStaleDayFiles(dir, today);
    const std::string log = testing::internal::GetCapturedStderr();
    for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.kept) << c.name;
    std::vector<std::string> messages;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) messages.push_back(line);
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, (std::vector<std::string>{"kessa: purged stale audit log: audit-2025-12-31.jsonl",
                                                  "kessa: purged stale audit log: audit-2026-03-02.jsonl",
                                                  "kessa: removed legacy audit.jsonl"}));
    purgeStaleDayFiles(home.path() / "missing", today);  // nothing to list: nothing happens
}

TEST_F(DayFiles, AClockFarAheadNeverPurgesTheEightNewestFiles) {
    const fs::path dir = auditLogDirectory();
    const local_days today{Day{2026y / 3 / 10}};
    // The clock says sixty days later than the files: only what lies beyond the eight newest goes.
    std::vector<std::pair<int, bool>> daysAgo{{60, true}, {61, true}, {62, true}, {63, true}, {64, true},
                                              {65, true}, {66, true}, {67, true}, {70, false}, {75, false}};
    auto name = [&](int ago) { return dir / ("audit-" + auditDateText(Day{today - days{ago}}) + ".jsonl"); };
    for (const auto& [ago, kept] : daysAgo) testing_support::write_file(name(ago), "{}\n");
    testing::internal::CaptureStderr();
    purgeStaleDayFiles(dir, Day{today});
    testing::internal::GetCapturedStderr();
    for (const auto& [ago, kept] : daysAgo) EXPECT_EQ(fs::exists(name(ago)), kept) << ago;
}
