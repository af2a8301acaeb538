// Restoring hand-written session files: what comes back, what is skipped, and that a file which
// lost anything is kept aside byte for byte before a save could replace it.
#include <gtest/gtest.h>

#include "bridge_without_facade.hpp"
#include "controller_fixture.hpp"
#include "kessa/app/controller/controller_error.hpp"
#include "kessa/app/controller/failure_streak.hpp"
#include "kessa/app/controller/launch_session.hpp"
#include "kessa/base/time.hpp"
#include "stored_files.hpp"
#include "verbose_logs.hpp"

namespace controller_test {
namespace {

// Writes session.json texts into a temporary home, restores them through a bridge and compares the
// bridge's state, its signals, stderr and the folder afterwards. A table of cases drives the first
// test: small builders supply the JSON, and restored trees are flattened back into one line for
// comparison. Two further tests block the copy of a bad file, and the last one goes through the
// launch, timer and quit functions. The bridge is used inside onMainLoop, and the file has to be
// in place before the restore is called.
std::filesystem::path sessionFile() { return kessaFolder() / "session.json"; }

// Flattens a tree by recursion, first child before second, so that one string comparison covers
// nesting, order, types, ids and locations. A leaf reads "terminal:P1@/w1", a split
// "horizontal(first,second)".
std::string shape(const SplitNode& node) {
    if (node.isLeaf())
        return std::string(toText(node.panel().panelType)) + ":" + node.panel().id + "@" + node.panel().location;
    return std::string(toText(node.orientation())) + "(" + shape(node.first()) + "," + shape(node.second()) + ")";
}

// Its location matches the folder that workspace(1, ...) gives W1, so the two can be combined
// without a conflict.
const std::string kLeafP1 = R"({"type":"leaf","panelId":"P1","panelType":"terminal","location":"/w1"})";

// A workspace "W{n}" in "/w{n}" with the one-leaf tree `tree`.
std::string workspace(int n, const std::string& tree) {
    const std::string id = std::to_string(n);
    // The number ties id, title and folder together: 1 gives "W1", "t1" and "/w1", which the
    // checks below rely on. `tree` goes in unquoted, so it must be a complete JSON value.
    return R"({"id":"W)" + id + R"(","title":"t)" + id + R"(","cwd":"/w)" + id + R"(","splitTree":)" + tree + "}";
}

// Builds a chain that leans to the second child: a split holds a leaf D0, D1 and so on as its
// first child and the next split as its second. With 2 splits the text is D0 beside (D1 beside
// P1).
std::string deepTree(int splits) {
    std::string text;
    for (int i = 0; i < splits; ++i)
        text += R"({"type":"split","orientation":"vertical","first":{"type":"leaf","panelId":"D)" + std::to_string(i) +
                R"(","panelType":"terminal","location":"/"},"second":)";
    // The innermost split still lacks its second child; this leaf supplies it, and with 0 splits
    // it is the whole tree.
    text += kLeafP1;
    // The loop leaves one object open per split, so the same number of braces closes them.
    text += std::string(static_cast<std::size_t>(splits), '}');
    return text;
}

// One row of the table, filled by position: the order of the fields must stay in step with the
// rows, and the last two may be left out.
struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file at all
    bool throws;
    // Compared when the restore returns; rows that throw leave it at its defaults.
    SessionInfoDTO result;
    // True when a copy is expected beside the file. Such a row needs a `file`, because the test
    // dereferences it to compare the bytes.
    bool damaged;
    // Runs after the restore, also when that threw. A row that leaves it out gets this function
    // that does nothing, while a row that writes {} here to reach errorHas gets an empty
    // std::function, which must not be called.
    std::function<void(CoreBridge&)> check = [](CoreBridge&) {};
    const char* errorHas = "";
};

// Built once, at the first call, and shared from then on. Whatever depends on a case's own home
// therefore belongs in its check, not in the table.
const std::vector<Case>& cases() {
    static const std::vector<Case> table{
        {"no file", std::nullopt, false, {false, 0}, false,
         [](CoreBridge& b) {
             // With no file, the state that the test set up beforehand stays: the "keep" setting,
             // the closed workspace PRE and one audit event.
             EXPECT_EQ(b.configuration().values(), (std::map<std::string, std::string>{{"keep", "old"}}));
             ASSERT_EQ(b.workspaces().closed().size(), 1u);
             EXPECT_EQ(b.workspaces().closed()[0].id, "PRE");
             EXPECT_EQ(b.auditLog().events().size(), 1u);
         }},
        {"only a configuration", R"({"config":{"a":"1"}})", false, {false, 0}, true,
         [](CoreBridge& b) { EXPECT_FALSE(b.configuration().values().count("a")) << "not read without workspaces"; }},
        {"workspaces not all objects", R"({"workspaces":[1],"config":{"a":"1"}})", false, {false, 0}, true,
         [](CoreBridge& b) { EXPECT_FALSE(b.configuration().values().count("a")); }},
        {"empty workspaces beside configuration and history",
         R"({"workspaces":[],"config":{"a":"1","keep":"new"},
             "closedWorkspaces":[{"id":"C","title":"t","cwd":"/c","closedAt":"2026-01-01T00:00:00Z","tag":"x"}]})",
         false, {false, 0}, false,
         [](CoreBridge& b) {
             // The file's value wins over the one set before: "keep" goes from "old" to "new".
             EXPECT_EQ(b.configuration().values(), (std::map<std::string, std::string>{{"a", "1"}, {"keep", "new"}}));
             // The file's history replaces the earlier one instead of adding to it: PRE is gone
             // and C is the one entry.
             ASSERT_EQ(b.workspaces().closed().size(), 1u);
             EXPECT_EQ(b.workspaces().closed()[0].id, "C");
             EXPECT_EQ(b.workspaces().closed()[0].tag, "x");
             EXPECT_FALSE(b.workspaces().activeId().has_value());
         }},
        {"active id naming no workspace",
         R"({"activeWorkspaceId":"nope","workspaces":[)" + workspace(1, kLeafP1) + "," +
             workspace(2, R"({"type":"leaf","panelId":"P2","panelType":"terminal","location":"/w2"})") + "]}",
         false, {true, 2}, false,
         [](CoreBridge& b) {
             // An id that matches nothing is no damage: the first workspace in the file becomes
             // active and its panel takes the focus.
             EXPECT_EQ(b.workspaces().activeId(), "W1");
             EXPECT_EQ(b.workspaces().focusedPanelId(), "P1");
         }},
        {"empty active id", R"({"activeWorkspaceId":"","workspaces":[)" + workspace(1, kLeafP1) + "]}", false,
         {true, 1}, false,
         [](CoreBridge& b) {
             EXPECT_EQ(b.workspaces().activeId(), "W1");
             EXPECT_EQ(b.workspaces().focusedPanelId(), "P1");
         }},
        {"a split with one child falls back to the panels",
         R"({"workspaces":[{"id":"W1","title":"t","cwd":"/w1","panels":[{"id":"L1","cwd":"/l1"}],
             "splitTree":{"type":"split","orientation":"horizontal","first":)" + kLeafP1 + "}}]}",
         false, {true, 1}, true,
         [](CoreBridge& b) { EXPECT_EQ(shape(*b.workspaces().tree("W1")), "terminal:L1@/l1"); }},
        {"a split with one child and no panels gives one fresh terminal",
         R"({"workspaces":[{"id":"W1","title":"t","cwd":"/w1",
             "splitTree":{"type":"split","orientation":"horizontal","first":)" + kLeafP1 + "}}]}",
         false, {true, 1}, true,
         [](CoreBridge& b) {
             // With neither a usable tree nor panels, the workspace survives with one terminal in
             // its own folder. The id is made during the restore, so its form is checked instead
             // of its value, and the folder map and the focus must use that same id.
             const SplitNode& tree = *b.workspaces().tree("W1");
             ASSERT_TRUE(tree.isLeaf());
             EXPECT_TRUE(isUpperUuid(tree.panel().id));
             EXPECT_EQ(tree.panel().location, "/w1");
             EXPECT_EQ(b.workspaces().panelCwds().at(tree.panel().id), "/w1");
             EXPECT_EQ(b.workspaces().focusedPanelId(), tree.panel().id);
         }},
        {"legacy panels read left to right",
         R"({"workspaces":[{"id":"W1","title":"t","cwd":"/w1",
             "panels":[{"id":"A","cwd":"/a"},{"id":"B"},{"cwd":"/c"}]}]})",
         false, {true, 1}, false,
         [](CoreBridge& b) {
             const SplitNode& tree = *b.workspaces().tree("W1");
             ASSERT_FALSE(tree.isLeaf());
             // The third panel has no id in the file and gets a new one, which has to be read back
             // before the expected shape can be written. The isLeaf test keeps a wrongly built
             // tree from being asked for a panel it does not have.
             const std::string third = tree.second().isLeaf() ? tree.second().panel().id : "";
             EXPECT_TRUE(isUpperUuid(third));
             // Panels are joined from the left: A with B first, then that pair with the third. B
             // has no folder of its own and takes the workspace's, /w1.
             EXPECT_EQ(shape(tree), "horizontal(horizontal(terminal:A@/a,terminal:B@/w1),terminal:" + third + "@/c)");
             EXPECT_EQ(b.workspaces().panelCwds().at("B"), "/w1");
             EXPECT_EQ(b.workspaces().panelCwds().at(third), "/c");
             EXPECT_EQ(b.workspaces().list()[0].paneCount, 3u);
             EXPECT_EQ(b.workspaces().list()[0].panelCount, 3u);
         }},
        {"sandboxes: a disabled one is dropped, a bare enabled one completed",
         R"({"workspaces":[{"id":"W1","title":"t","cwd":"/w1","sandbox":{"enabled":false,"rootDir":"/x"}},
                           {"id":"W2","title":"t","cwd":"/w2","sandbox":{"enabled":true,"enforcement":"bogus"}},
                           {"id":"W3","title":"t","cwd":"/w3","sandbox":{"enabled":true,"enforcement":"permissive",
                             "deniedPaths":["/d","/d"],"readOnlyPaths":["/r",1]}}]})",
         false, {true, 3}, false,
         [](CoreBridge& b) {
             // W1's sandbox is disabled, so just W2 and W3 have a policy, keyed by workspace id.
             ASSERT_EQ(b.sandboxPolicies().policies().size(), 2u);
             const SandboxInfoDTO& bare = b.sandboxPolicies().policies().at("W2");
             EXPECT_TRUE(bare.enabled);
             EXPECT_EQ(bare.rootDir, "/w2");
             // An enforcement text that is not known falls back to enforcing, not to the
             // permissive level, and does not count as damage.
             EXPECT_EQ(bare.enforcement, EnforcementLevelDTO::enforcing);
             EXPECT_TRUE(bare.allowNetwork);
             EXPECT_TRUE(bare.readOnlyPaths.empty());
             EXPECT_TRUE(bare.readWritePaths.empty());
             // Read while the check runs, when the case's TempHome is in place; the built-in
             // denied paths are expected below this folder.
             const std::string home = std::getenv("HOME");
             std::vector<std::string> builtIn;
             for (const char* suffix :
                  {"/.ssh", "/.gnupg", "/.aws", "/.docker", "/.kube", "/.env", "/.netrc", "/.git-credentials",
                   "/.config/gh", "/Library/Keychains", "/Library/Cookies"})
                 builtIn.push_back(home + suffix);
             // The comparison is of whole vectors, so the order of the suffixes counts as well as
             // their number.
             EXPECT_EQ(bare.deniedPaths, builtIn);
             EXPECT_EQ(bare.maxOpenFiles, 1024u);
             EXPECT_EQ(bare.maxWriteBytes, 1073741824u);
             EXPECT_EQ(bare.maxCpuSeconds, 600u);
             const SandboxInfoDTO& named = b.sandboxPolicies().policies().at("W3");
             EXPECT_EQ(named.enforcement, EnforcementLevelDTO::permissive);
             // The file names /d twice and 11 paths are built in: 1 + 11 = 12 once the repeat is
             // dropped. The file's own path comes before the built-in ones.
             EXPECT_EQ(named.deniedPaths.size(), 12u) << "no duplicates";
             EXPECT_EQ(named.deniedPaths.front(), "/d");
             // One number among the strings discards the whole list, /r included.
             EXPECT_TRUE(named.readOnlyPaths.empty()) << "not an array of strings";
         }},
        {"a browser leaf at its saved address",
         R"({"workspaces":[{"id":"W1","title":"t","cwd":"/w1","panelCwds":{"B":"https://new"},
             "splitTree":{"type":"leaf","panelId":"B","panelType":"browser","location":"https://old"}}]})",
         false, {true, 1}, false,
         [](CoreBridge& b) {
             const PanelInfoDTO& panel = b.workspaces().tree("W1")->panel();
             // The entry in panelCwds wins over the location stored in the leaf.
             EXPECT_EQ(shape(*b.workspaces().tree("W1")), "browser:B@https://new");
             // The title is the same default that a terminal gets, although the panel is a
             // browser.
             EXPECT_EQ(panel.title, "Terminal");
         }},
        {"invalid JSON", "{\n  \"workspaces\": [,]\n}", true, {}, true, {}, "at line 2 column"},
        {"an empty file", "", true, {}, true, {}, "at line 1 column 0"},
        {"a top-level array", "[]", false, {false, 0}, true},
        {"bytes that are not UTF-8", "{\"workspaces\":[{\"id\":\"W1\",\"title\":\"\xff\xfe\",\"cwd\":\"/\"}]}", true, {},
         true},
        {"nesting beyond 4,096", std::string(5000, '['), true, {}, true, {}, "recursion limit exceeded"},
        {"a 300-level tree falls back for its own workspace only",
         R"({"workspaces":[{"id":"W1","title":"t","cwd":"/w1","splitTree":)" + deepTree(300) + "}," +
             workspace(2, R"({"type":"leaf","panelId":"P2","panelType":"terminal","location":"/w2"})") + "]}",
         false, {true, 2}, true,
         [](CoreBridge& b) {
             // 300 levels are well within the 4,096 that the JSON parser takes, so the file parses
             // and the tree alone is refused. W1 has no panels to fall back on and gets one
             // terminal in /w1; W2 keeps its saved tree.
             EXPECT_EQ(b.workspaces().tree("W1")->allPanels().size(), 1u);
             EXPECT_EQ(b.workspaces().tree("W1")->panel().location, "/w1");
             EXPECT_EQ(shape(*b.workspaces().tree("W2")), "terminal:P2@/w2");
         }},
        {"a workspace without its title is skipped",
         R"({"workspaces":[{"id":"W0","cwd":"/w0"},)" + workspace(1, kLeafP1) + "]}", false, {true, 1}, true,
         [](CoreBridge& b) { EXPECT_EQ(b.workspaces().list()[0].id, "W1"); }},
        {"a configuration with a number", R"({"workspaces":[],"config":{"a":"1","b":2}})", false, {false, 0}, true,
         [](CoreBridge& b) { EXPECT_FALSE(b.configuration().values().count("a")); }},
        {"a closed workspace without its time",
         R"({"workspaces":[],"closedWorkspaces":[{"id":"C1","title":"t","cwd":"/c"},
             {"id":"C2","title":"t","cwd":"/c","closedAt":"2026-01-01T00:00:00Z"}]})",
         false, {false, 0}, true,
         [](CoreBridge& b) {
             // C1 lacks closedAt and is skipped by itself; C2 is kept, and PRE has been replaced.
             // A value that is not a list, as in the next case, leaves PRE where it was.
             ASSERT_EQ(b.workspaces().closed().size(), 1u);
             EXPECT_EQ(b.workspaces().closed()[0].id, "C2");
         }},
        {"a closed-workspace list that is not one", R"({"workspaces":[],"closedWorkspaces":{}})", false, {false, 0},
         true, [](CoreBridge& b) { EXPECT_EQ(b.workspaces().closed()[0].id, "PRE"); }},
    };
    return table;
}

// Gives the bridge a known state, restores the case's file over it, then checks state, signals,
// copies and log in turn.
TEST(SessionRestore, HandWrittenFiles) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A new home per case keeps the damaged copies of one case from being counted in the next.
        testing_support::TempHome home;
        onMainLoop([&] {
            auto bridge = testing_support::bridgeWithoutFacade();
            auto calls = std::make_shared<std::vector<Call>>();
            bridge->setConfigValue("keep", "old");
            // A history from an earlier file, before the case's own.
            testing_support::write_file(sessionFile(), R"({"workspaces":[],"closedWorkspaces":[
                {"id":"PRE","title":"p","cwd":"/p","closedAt":"x"}]})");
            // This restore fills the history with PRE and opens no workspace, so a later check can
            // tell a history that was replaced from one left alone.
            bridge->restoreSession();
            // Without this the "no file" case would read the setup's file again.
            std::filesystem::remove(sessionFile());
            if (c.file) testing_support::write_file(sessionFile(), *c.file);
            // Attached after the setup, so that `calls` holds the signals of the case's restore
            // and none from the setup.
            SignalRecorder recorder(*bridge, calls);

            testing::internal::CaptureStderr();
            if (c.throws) {
                try {
                    bridge->restoreSession();
                    // Records a failure without throwing, so the handler below does not swallow
                    // it.
                    ADD_FAILURE() << "no error";
                } catch (const ControllerError& e) {
                    const std::string what = e.what();
                    // rfind with position 0 tests for a prefix: the message must begin with the
                    // file's path.
                    EXPECT_EQ(what.rfind(sessionFile().string() + ": ", 0), 0u) << what;
                    EXPECT_NE(what.find(c.errorHas), std::string::npos) << what;
                }
                EXPECT_TRUE(bridge->workspaces().list().empty());
                // The one value is "keep" from the setup.
                EXPECT_EQ(bridge->configuration().values().size(), 1u) << "nothing changes";
            } else {
                const SessionInfoDTO info = bridge->restoreSession();
                EXPECT_EQ(info.restored, c.result.restored);
                EXPECT_EQ(info.workspaceCount, c.result.workspaceCount);
                EXPECT_EQ(bridge->workspaces().list().size(), info.workspaceCount);
                // The 1 is the event present before the case: two restored workspaces make 3.
                EXPECT_EQ(bridge->auditLog().events().size(), 1 + info.workspaceCount) << "one event per workspace";
            }
            const std::string log = testing::internal::GetCapturedStderr();
            // A failed ASSERT in the check returns from the check alone, so the signals and copies
            // below are still examined.
            if (c.check) c.check(*bridge);
            std::vector<std::string> heard;
            for (const Call& call : *calls) heard.push_back(call.text);
            if (c.throws) {
                EXPECT_TRUE(heard.empty()) << "a restore that fails announces nothing";
            } else if (c.result.restored || !heard.empty()) {
                // The list, then the active workspace, whatever else the file held.
                const auto list = std::find(heard.begin(), heard.end(), "workspaceList");
                ASSERT_NE(list, heard.end());
                EXPECT_EQ(std::count(heard.begin(), heard.end(), "workspaceList"), 1);
                // Guards the list[1] below, which reads the signal right after "workspaceList".
                ASSERT_NE(list + 1, heard.end());
                EXPECT_TRUE(list[1].starts_with("activeWorkspace ")) << list[1];
            }

            const auto copies = damagedCopies("session.json");
            if (c.damaged) {
                ASSERT_EQ(copies.size(), 1u);
                EXPECT_EQ(fileBytes(copies[0]), *c.file) << "the copy holds the file's bytes";
                // Readable and writable by the owner alone.
                EXPECT_EQ(modeOf(copies[0]), 0600u);
                EXPECT_EQ(fileBytes(sessionFile()), *c.file) << "the file itself is left for the next save";
                // Compared whole, so one more line on stderr would fail the case. This holds for
                // rows that throw too: the restore logs the copy and leaves the error to its
                // caller.
                EXPECT_EQ(log, "kessa: session file " + sessionFile().string() + " is damaged; its bytes are kept in " +
                                   copies[0].string() + "\n");
            } else {
                EXPECT_TRUE(copies.empty());
                EXPECT_EQ(log, "");
            }
        });
    }
}

TEST(SessionRestore, AnUnreadableFileRaisesAndSaysNoCopyCouldBeKept) {
    testing_support::TempHome home;
    // A folder in the file's place exists but can be neither read nor copied as a file.
    std::filesystem::create_directories(sessionFile());
    onMainLoop([&] {
        auto bridge = testing_support::bridgeWithoutFacade();
        testing::internal::CaptureStderr();
        EXPECT_THROW(bridge->restoreSession(), ControllerError);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.rfind("kessa: session file " + sessionFile().string() + " is damaged and could not be copied aside: ", 0),
                  0u)
            << log;
    });
}

// When neither a copy nor the file itself can be put aside (here: every name it could take is
// used), the file is the only place its bytes live, so this run writes no session file.
TEST(SessionRestore, AFileThatCanBeNeitherCopiedNorMovedAsideIsNeverReplaced) {
    testing_support::TempHome home;
    testing_support::write_file(sessionFile(), "{");
    const auto folder = sessionFile().parent_path();
    // Names carry a stamp in whole seconds, so the time is cut to the second to produce the same
    // stamps. Three seconds are covered because the clock moves on while the folders are made; the
    // restore has to run within that span.
    const auto start = std::chrono::floor<std::chrono::seconds>(kessa::base::now_utc());
    for (int second = 0; second < 3; ++second) {
        std::string stamp = kessa::base::format_rfc3339(start + std::chrono::seconds(second));
        // Turns a stamp such as 2026-01-01T00:00:00Z into 20260101T000000Z, the form used in the
        // names.
        std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
        // The first name has no number, the next ends in -2, the last in -1000. With three stamps
        // that makes 3,000 folders, and a file cannot be renamed over a folder.
        for (int n = 1; n <= 1000; ++n)
            std::filesystem::create_directory(folder / ("session.json.damaged-" + stamp + (n == 1 ? "" : "-" + std::to_string(n))));
    }
    onMainLoop([&] {
        auto bridge = testing_support::bridgeWithoutFacade();
        testing::internal::CaptureStderr();
        EXPECT_THROW(bridge->restoreSession(), ControllerError);
        // Gives the save something to write, so that an unchanged file afterwards shows the save
        // was held back.
        bridge->createWorkspace("new", "/");
        bridge->saveSession();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.rfind("kessa: session file " + sessionFile().string() + " is damaged and could not be copied aside: ", 0),
                  0u)
            << log;
        EXPECT_NE(log.find("no session file is written in this run"), std::string::npos) << log;
    });
    // The single brace from the start is still there after both the failed restore and the save.
    EXPECT_EQ(fileBytes(sessionFile()), "{");
}

// First runs the launch function over four files, then makes saves fail and recover in a home of
// their own.
TEST(LaunchSession, RestoreAndSaveLogTheirOutcome) {
    const testing_support::VerboseLogs verbose;  // "restored ..." is an info line
    struct Row {
        const char* name;
        std::optional<std::string> file;
        // When empty, the launch must log nothing; otherwise this text must occur in the log.
        std::string logStart;
        std::string title;  // of the one workspace open afterwards
    };
    const std::vector<Row> rows{
        {"restored", R"({"workspaces":[)" + workspace(1, kLeafP1) + "]}", "kessa: restored 1 workspace(s)\n", "t1"},
        {"failed", "{", "kessa: session restore failed: ", "default"},
        {"nothing saved", std::nullopt, "", "default"},
        {"no workspace in the file", R"({"workspaces":[]})", "", "default"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing_support::TempHome home;
        if (row.file) testing_support::write_file(sessionFile(), *row.file);
        onMainLoop([&] {
            auto bridge = testing_support::bridgeWithoutFacade();
            testing::internal::CaptureStderr();
            // Does not let the restore's error out: a broken file ends in a log line and a default
            // workspace.
            restoreSessionAtLaunch(*bridge);
            const std::string log = testing::internal::GetCapturedStderr();
            if (row.logStart.empty()) {
                EXPECT_EQ(log, "");
            } else {
                // Searched for anywhere in the log, because a failed restore also logs where the
                // damaged bytes are kept.
                EXPECT_NE(log.find(row.logStart), std::string::npos) << log;
            }
            if (row.logStart.find("failed") != std::string::npos) {
                EXPECT_NE(log.find(sessionFile().string() + ": "), std::string::npos) << "the error names the file";
            }
            // Whatever the file held, one workspace is open after the launch: the restored one or
            // a default one in the home folder.
            ASSERT_EQ(bridge->workspaces().list().size(), 1u);
            EXPECT_EQ(bridge->workspaces().list()[0].title, row.title);
            if (row.title == "default") {
                EXPECT_EQ(bridge->workspaces().list()[0].cwd, home.path().string());
            }
        });
    }

    testing_support::TempHome home;
    std::filesystem::create_directories(sessionFile());  // nothing can be renamed over a folder
    onMainLoop([&] {
        auto bridge = testing_support::bridgeWithoutFacade();
        bridge->createWorkspace("w", "/w");
        // The timer's failures: the first of a streak is logged, repeats are not, then the recovery.
        auto streak = std::make_shared<FailureStreak>("session save");
        // One save with its outcome reported to the streak; an empty `error` means success. The
        // callback writes to `done` on this function's stack, so tick has to wait for it before
        // returning.
        auto tick = [&] {
            bool done = false;
            bridge->saveSessionAsync([&](const std::optional<std::string>& error) {
                error ? streak->failed(*error) : streak->succeeded();
                done = true;
            });
            runLoopUntil(done);
        };
        testing::internal::CaptureStderr();
        // This call and the two ticks share one streak, and together they may log a single line.
        saveSessionOnTimer(*bridge, streak);
        tick();
        tick();
        std::string timerLog = testing::internal::GetCapturedStderr();
        EXPECT_EQ(timerLog.rfind("kessa: session save failed: " + sessionFile().string() + ": ", 0), 0u) << timerLog;
        EXPECT_EQ(std::count(timerLog.begin(), timerLog.end(), '\n'), 1) << timerLog;
        testing::internal::CaptureStderr();
        // Takes no streak, so its failure is logged although the timer's failures have already
        // gone quiet.
        saveSessionAtQuit(*bridge);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.rfind("kessa: failed to save session: " + sessionFile().string() + ": ", 0), 0u) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
        EXPECT_NE(log.find(". Not saved: the changes of this run; "), std::string::npos) << "what it loses: " << log;

        // Frees the name, so the next save can put its file there. The streak still counts as
        // failing, which is what makes a recovery line possible.
        std::filesystem::remove_all(sessionFile());
        testing::internal::CaptureStderr();
        tick();
        tick();
        timerLog = testing::internal::GetCapturedStderr();
        // The first tick succeeds and logs the recovery; the second succeeds too and adds nothing.
        EXPECT_EQ(timerLog, "kessa: session save recovered\n");
    });
}

}  // namespace
}  // namespace controller_test
