// Saving the session and restoring it into a fresh controller; the file's safety on disk.
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>

#include <set>

#include <glibmm/main.h>

#include "bridge_without_facade.hpp"
#include "controller_fixture.hpp"
#include "kessa/app/controller/controller_error.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/json.hpp"
#include "stored_files.hpp"

namespace controller_test {
namespace {

using Json = kessa::base::json::Json;

std::filesystem::path sessionFile() { return kessaFolder() / "session.json"; }

// A tree as text: structure, ids, types and locations, not titles.
std::string shape(const SplitNode& node) {
    if (node.isLeaf())
        return std::string(toText(node.panel().panelType)) + ":" + node.panel().id + "@" + node.panel().location;
    return std::string(toText(node.orientation())) + "(" + shape(node.first()) + "," + shape(node.second()) + ")";
}

// The tree as the saved controller would be restored: every leaf at its live location.
std::string shapeAtLiveLocations(const SplitNode& node, const std::map<std::string, std::string>& cwds) {
    if (node.isLeaf()) {
        PanelInfoDTO panel = node.panel();
        if (auto cwd = cwds.find(panel.id); cwd != cwds.end()) panel.location = cwd->second;
        return shape(SplitNode::leaf(panel));
    }
    return std::string(toText(node.orientation())) + "(" + shapeAtLiveLocations(node.first(), cwds) + "," +
           shapeAtLiveLocations(node.second(), cwds) + ")";
}

std::string closedText(const ClosedWorkspaceDTO& c) {
    return c.id + "|" + c.title + "|" + c.cwd + "|" + c.tag.value_or("<none>") + "|" + c.closedAt;
}

using SessionFile = ControllerTest;

TEST_F(SessionFile, ARoundTripGivesAFreshControllerTheSameState) {
    onMainLoop([&] {
        // Three workspaces: splits both ways, a browser, moved directories, a tag and a cost. The
        // tagged one with its cost and a history of 25 closed workspaces come from an earlier
        // session's file.
        Json earlier = {{"workspaces", Json::array({{{"id", "ALPHA"}, {"title", "alpha"}, {"cwd", "/work/alpha"},
                                                     {"tag", "red"}, {"alltimeCost", 12.75},
                                                     {"splitTree", {{"type", "leaf"}, {"panelId", "A1"},
                                                                    {"panelType", "terminal"}, {"location", "/work/alpha"}}}}})},
                        {"closedWorkspaces", Json::array()}};
        for (int i = 0; i < 25; ++i) {
            Json closed = {{"id", "C" + std::to_string(i)}, {"title", "closed " + std::to_string(i)}, {"cwd", "/old"},
                           {"closedAt", "2026-01-01T00:00:00Z"}};
            if (i % 2) closed["tag"] = "t";
            earlier["closedWorkspaces"].push_back(closed);
        }
        testing_support::write_file(sessionFile(), earlier.dump());
        bridge->restoreSession();
        const WorkspaceInfoDTO alpha = bridge->workspaces().list().front();
        ASSERT_EQ(alpha.tag, "red");
        ASSERT_EQ(bridge->workspaces().closed().size(), 25u);
        const std::string a1 = *bridge->workspaces().focusedPanelId();
        const std::string a2 = bridge->splitTerminal(SplitOrientationDTO::horizontal).panelId;
        const std::string a3 = bridge->splitTerminal(SplitOrientationDTO::vertical).panelId;
        const std::string a4 = bridge->splitBrowser("https://example.com", SplitOrientationDTO::horizontal).panelId;
        bridge->setPanelCwd(a4, "https://example.com/docs");
        bridge->updatePanelCwd(alpha.id, a1, "file:///work/alpha/src");

        // Two made with their policies, as a sandbox restart makes them.
        auto beta = bridge->createWorkspace("beta \"b\"", "/work/beta",
                                            SandboxInfoDTO{.enabled = true, .rootDir = "/work/beta/root",
                                                           .readOnlyPaths = {"/usr/share"}, .readWritePaths = {"/tmp/b"},
                                                           .deniedPaths = {"/work/beta/secret"}, .allowNetwork = false,
                                                           .maxOpenFiles = 7, .maxWriteBytes = 8, .maxCpuSeconds = 9,
                                                           .enforcement = EnforcementLevelDTO::strict});
        const std::string b1 = *bridge->workspaces().focusedPanelId();  // no cost: none saved

        auto gamma = bridge->createWorkspace("gamma", "/work/gamma",
                                             SandboxInfoDTO{.enabled = false, .rootDir = "/work/gamma", .readOnlyPaths = {},
                                                            .readWritePaths = {}, .deniedPaths = {}, .allowNetwork = true,
                                                            .maxOpenFiles = {}, .maxWriteBytes = {}, .maxCpuSeconds = {},
                                                            .enforcement = EnforcementLevelDTO::permissive});
        bridge->selectWorkspace(beta.id);
        bridge->setConfigValue("font-size", "15");
        bridge->setConfigValue("queue-mode", "auto");

        std::vector<std::string> asked;
        bridge->setScrollbackProvider([&](const std::string&, const std::string& panelId) -> std::optional<std::string> {
            asked.push_back(panelId);
            if (panelId == a1) return "$ make\nok\n";
            if (panelId == a2) return "";  // an empty text is left out
            if (panelId == b1) return "beta's text";
            return std::nullopt;
        });
        bridge->saveSession();
        EXPECT_EQ(std::count(asked.begin(), asked.end(), a4), 0) << "a browser is never asked";
        EXPECT_EQ(asked.size(), 5u) << "every terminal once";

        // The file's own keys, where the restore cannot show them.
        Json saved = Json::parse(fileBytes(sessionFile()));
        EXPECT_EQ(saved["activeWorkspaceId"], beta.id);
        EXPECT_EQ(saved["workspaces"][0]["alltimeCost"], 12.75);
        EXPECT_FALSE(saved["workspaces"][1].contains("alltimeCost"));
        EXPECT_FALSE(saved["workspaces"][2].contains("panelScrollback")) << "no text, no key";
        EXPECT_EQ(saved["workspaces"][2]["sandbox"]["enabled"], false) << "a disabled policy is saved";
        EXPECT_FALSE(saved["workspaces"][1]["sandbox"].contains("maxOpenFiles"));

        // A fresh controller in the same home.
        auto freshCalls = std::make_shared<std::vector<Call>>();
        auto fresh = testing_support::bridgeWithoutFacade();
        SignalRecorder freshRecorder(*fresh, freshCalls);
        const SessionInfoDTO info = fresh->restoreSession();
        EXPECT_TRUE(info.restored);
        EXPECT_EQ(info.workspaceCount, 3u);
        std::vector<std::string> heard;
        for (const Call& call : *freshCalls) heard.push_back(call.text);
        EXPECT_EQ(heard, (std::vector<std::string>{"config", "workspaceList", "activeWorkspace " + beta.id,
                                                   "sandbox " + beta.id}))
            << "the restore announces each store once, the list with everything in place";
        EXPECT_EQ(freshCalls->at(1).workspaceCount, 3u);

        ASSERT_EQ(fresh->workspaces().list().size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            const WorkspaceInfoDTO& before = bridge->workspaces().list()[i];
            const WorkspaceInfoDTO& after = fresh->workspaces().list()[i];
            EXPECT_EQ(after.id, before.id);
            EXPECT_EQ(after.title, before.title);
            EXPECT_EQ(after.cwd, before.cwd);
            EXPECT_EQ(after.tag, before.tag);
            const SplitNode& tree = *fresh->workspaces().tree(after.id);
            EXPECT_EQ(shape(tree), shapeAtLiveLocations(*bridge->workspaces().tree(before.id), bridge->workspaces().panelCwds()));
            EXPECT_EQ(after.paneCount, tree.allPanels().size());
            EXPECT_EQ(after.panelCount, tree.allPanels().size());
            EXPECT_EQ(after.unreadNotifications, 0u);
            for (const PanelInfoDTO& panel : tree.allPanels()) {
                EXPECT_EQ(panel.title, "Terminal") << "titles are not saved, a browser's neither";
                EXPECT_FALSE(panel.hasUnread);
                EXPECT_EQ(fresh->workspaces().panelCwds().at(panel.id), bridge->workspaces().panelCwds().at(panel.id));
            }
        }
        EXPECT_EQ(shape(*fresh->workspaces().tree(alpha.id)),
                  "horizontal(terminal:" + a1 + "@/work/alpha/src,vertical(terminal:" + a2 +
                      "@/work/alpha,horizontal(terminal:" + a3 + "@/work/alpha,browser:" + a4 +
                      "@https://example.com/docs)))")
            << "the file's structure itself, not only agreement";
        EXPECT_EQ(fresh->workspaces().savedScrollback(), (std::map<std::string, std::string>{{a1, "$ make\nok\n"}, {b1, "beta's text"}}));
        for (const auto& record : fresh->workspaces().records())
            EXPECT_EQ(record.cost, record.info.id == alpha.id ? std::optional<double>(12.75) : std::nullopt) << record.info.title;
        EXPECT_EQ(fresh->configuration().values(), bridge->configuration().values());
        ASSERT_EQ(fresh->workspaces().closed().size(), 25u) << "no cap of 20 on restore";
        for (std::size_t i = 0; i < 25; ++i)
            EXPECT_EQ(closedText(fresh->workspaces().closed()[i]), closedText(bridge->workspaces().closed()[i]));

        ASSERT_EQ(fresh->sandboxPolicies().policies().size(), 1u) << "the disabled policy is not restored";
        const SandboxInfoDTO& policy = fresh->sandboxPolicies().policies().at(beta.id);
        EXPECT_TRUE(policy.enabled);
        EXPECT_EQ(policy.rootDir, "/work/beta/root");
        EXPECT_EQ(policy.enforcement, EnforcementLevelDTO::strict);
        EXPECT_FALSE(policy.allowNetwork);
        EXPECT_EQ(policy.readOnlyPaths, std::vector<std::string>{"/usr/share"});
        EXPECT_EQ(policy.readWritePaths, std::vector<std::string>{"/tmp/b"});
        ASSERT_EQ(policy.deniedPaths.size(), 12u);
        EXPECT_EQ(policy.deniedPaths.front(), "/work/beta/secret");
        EXPECT_EQ(policy.deniedPaths[1], home.path().string() + "/.ssh");
        EXPECT_EQ(policy.maxOpenFiles, 1024u) << "the limits are the standard ones, not the saved policy's";
        EXPECT_EQ(policy.maxWriteBytes, 1073741824u);
        EXPECT_EQ(policy.maxCpuSeconds, 600u);

        EXPECT_EQ(fresh->workspaces().activeId(), beta.id);
        EXPECT_EQ(fresh->workspaces().focusedPanelId(), b1);

        ASSERT_EQ(fresh->auditLog().events().size(), 4u);
        EXPECT_EQ(fresh->auditLog().events()[0].eventType, "AppLaunched");
        for (std::size_t i = 0; i < 3; ++i) {
            const AuditEventInfoDTO& event = fresh->auditLog().events()[i + 1];
            EXPECT_EQ(event.eventType, "WorkspaceRestored");
            EXPECT_EQ(event.severity, AuditSeverityDTO::info);
            EXPECT_EQ(event.workspaceId, bridge->workspaces().list()[i].id);
            EXPECT_FALSE(event.panelId.has_value());
            EXPECT_EQ(event.description, "Restored workspace \"" + bridge->workspaces().list()[i].title + "\"");
            EXPECT_EQ(event.metadataJson, Json({{"cwd", bridge->workspaces().list()[i].cwd}}).dump());
        }

        // The 25 restored closed workspaces are trimmed by the next close.
        fresh->closeWorkspace(gamma.id);
        EXPECT_EQ(fresh->workspaces().closed().size(), 20u);
        EXPECT_EQ(fresh->workspaces().closed().front().id, gamma.id);
    });
}

TEST_F(SessionFile, IsPrivateAndLeavesNoTemporaryFile) {
    onMainLoop([&] {
        bridge->createWorkspace("w", "/w");
        bridge->saveSession();
        EXPECT_EQ(modeOf(kessaFolder()), 0700u);
        EXPECT_EQ(modeOf(sessionFile()), 0600u);
        EXPECT_EQ(folderNames(), std::vector<std::string>{"session.json"});
    });
}

TEST_F(SessionFile, AFailedRenameLeavesTheOldFileByteForByte) {
    onMainLoop([&] {
        auto ws = bridge->createWorkspace("before", "/w");
        bridge->saveSession();
        const std::string old = fileBytes(sessionFile());

        bridge->renameWorkspace(ws.id, "after");
        {
            kessa::base::BeforeReplaceHook failRename(
                [](const auto&, const auto&) { return std::make_error_code(std::errc::io_error); });
            EXPECT_THROW(bridge->saveSession(), ControllerError);
        }
        EXPECT_EQ(fileBytes(sessionFile()), old);
        EXPECT_EQ(folderNames(), std::vector<std::string>{"session.json"}) << "no temporary file remains";

        bridge->saveSession();
        EXPECT_NE(fileBytes(sessionFile()).find("\"after\""), std::string::npos) << "the next save writes";
    });
}

TEST_F(SessionFile, AnUnchangedStateIsNotWrittenAgainWhileItsFileIsInPlace) {
    onMainLoop([&] {
        bridge->createWorkspace("w", "/w");
        auto inode = [] {
            struct stat st {};
            ::stat(sessionFile().c_str(), &st);
            return st.st_ino;
        };
        bridge->saveSession();
        const auto first = inode();
        bridge->saveSession();
        EXPECT_EQ(inode(), first) << "every write renames a new file into place";

        const std::string ours = fileBytes(sessionFile());
        for (const std::string& replaced : {std::string("{}"), ours}) {
            // Someone else's file at the name, even with our bytes, is written over.
            testing_support::write_file(sessionFile().string() + ".other", replaced);
            std::filesystem::rename(sessionFile().string() + ".other", sessionFile());
            const auto theirs = inode();
            bridge->saveSession();
            EXPECT_NE(inode(), theirs);
            EXPECT_EQ(fileBytes(sessionFile()), ours);
        }
        std::filesystem::remove(sessionFile());
        bridge->saveSession();
        EXPECT_EQ(fileBytes(sessionFile()), ours) << "a removed file is written again";
    });
}

// The timer's save takes the state over turns of the loop and writes it on a worker: one write at
// a time, and of the states handed in meanwhile only the newest is written.
TEST_F(SessionFile, TimerSavesWriteOffTheLoopOneAtATimeTheNewestWaitingStateWinning) {
    onMainLoop([&] {
        auto ws = bridge->createWorkspace("one", "/w");
        std::vector<std::optional<std::string>> outcomes;
        auto record = [&](const std::optional<std::string>& error) { outcomes.push_back(error); };
        {
            HeldWrites held;
            bridge->saveSessionAsync(record);
            runLoopUntil([&] { return held.held() == 1; });  // the state is taken over the loop's turns
            bridge->renameWorkspace(ws.id, "two");
            bridge->saveSessionAsync(record);
            bridge->renameWorkspace(ws.id, "three");
            bridge->saveSessionAsync(record);
            EXPECT_EQ(held.held(), 1) << "one write in flight";
            EXPECT_FALSE(std::filesystem::exists(sessionFile()));
            held.release();
            runLoopUntil([&] { return outcomes.size() == 3; });
            EXPECT_EQ(held.held(), 2) << "\"two\" was never written, \"three\" was";
        }
        EXPECT_EQ(outcomes, std::vector<std::optional<std::string>>(3, std::nullopt));
        EXPECT_NE(fileBytes(sessionFile()).find("\"three\""), std::string::npos);

        // The save at quitting waits for the write in flight, then writes the state of its moment.
        {
            HeldWrites held;
            bridge->renameWorkspace(ws.id, "four");
            bridge->saveSessionAsync(record);
            runLoopUntil([&] { return held.held() == 1; });
            bridge->renameWorkspace(ws.id, "five");
            std::thread releaser([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                held.release();
            });
            bridge->saveSession();
            releaser.join();
            EXPECT_EQ(held.held(), 2);
        }
        EXPECT_NE(fileBytes(sessionFile()).find("\"five\""), std::string::npos);

        // A failure reaches the completion with the file's name.
        std::filesystem::remove(sessionFile());
        std::filesystem::create_directories(sessionFile() / "in-the-way");
        std::optional<std::string> failure;
        bool done = false;
        bridge->saveSessionAsync([&](const std::optional<std::string>& error) {
            failure = error;
            done = true;
        });
        runLoopUntil(done);
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->rfind(sessionFile().string() + ": ", 0), 0u) << *failure;
    });
}

// The timer's save reads the terminals' texts over turns of the loop, never inside the call that
// asks for it, and writes the state it ends with: a rename made between two of its turns is in the
// file, and so is every terminal's text.
TEST_F(SessionFile, TheTimerSaveReadsTextsOverTurnsAndWritesTheStateItEndsWith) {
    onMainLoop([&] {
        std::vector<std::string> workspaces;
        for (int w = 0; w < 3; ++w) {
            workspaces.push_back(bridge->createWorkspace("w" + std::to_string(w), "/w").id);
            bridge->splitTerminal(SplitOrientationDTO::horizontal);
        }
        std::map<std::string, int> reads;
        bridge->setScrollbackProvider([&](const std::string&, const std::string& panelId) -> std::optional<std::string> {
            // A terminal of many lines takes its time: the turn ends after it.
            if (reads.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ++reads[panelId];
            return "text of " + panelId;
        });
        bool done = false;
        std::optional<std::string> failure;
        bridge->saveSessionAsync([&](const std::optional<std::string>& error) {
            failure = error;
            done = true;
        });
        EXPECT_TRUE(reads.empty()) << "nothing read in the call";
        runLoopUntil([&] { return !reads.empty(); });
        EXPECT_EQ(reads.size(), 1u) << "one slow read, then the turn ends";
        bridge->renameWorkspace(workspaces[0], "renamed meanwhile");
        runLoopUntil(done);
        EXPECT_EQ(failure, std::nullopt);

        auto fresh = testing_support::bridgeWithoutFacade();
        ASSERT_EQ(fresh->restoreSession().workspaceCount, 3u);
        EXPECT_EQ(fresh->workspaces().list()[0].title, "renamed meanwhile");
        EXPECT_EQ(fresh->workspaces().savedScrollback().size(), 6u);
        for (const auto& [panelId, text] : fresh->workspaces().savedScrollback()) EXPECT_EQ(text, "text of " + panelId);
        for (const auto& [panelId, count] : reads) EXPECT_LE(count, 2) << panelId << ": read again only after the rename";
    });
}

// Changes that keep coming do not put a timer's save off: a change takes again only the workspace
// it names (one naming none, only the workspaces whose records differ), and no text is read twice.
// The save ends while every turn of the loop changes something, and writes the state of one moment.
TEST_F(SessionFile, TheTimerSaveEndsWhileEveryTurnChangesSomething) {
    onMainLoop([&] {
        std::vector<std::string> ids;
        for (int w = 0; w < 8; ++w) ids.push_back(bridge->createWorkspace("w" + std::to_string(w), "/w").id);
        std::map<std::string, int> reads;
        int changes = 0;
        std::set<int> changesAtReads;  // how many changes had been made when each text was read
        // A terminal of many lines takes its time: the save spans many turns.
        bridge->setScrollbackProvider([&](const std::string&, const std::string& panelId) -> std::optional<std::string> {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            ++reads[panelId];
            changesAtReads.insert(changes);
            return "text of " + panelId;
        });
        bool done = false;
        bridge->saveSessionAsync([&](const std::optional<std::string>& error) {
            EXPECT_EQ(error, std::nullopt);
            done = true;
        });
        // Between any two turns of the save, at the priority of a client's requests: the first
        // workspace renamed to the change's number (a change naming no workspace) and the last
        // one's sandbox switched with it.
        auto changing = Glib::signal_timeout().connect([&] {
            ++changes;
            bridge->renameWorkspace(ids.front(), "change " + std::to_string(changes));
            if (changes % 2) bridge->sandboxEnable(ids.back());
            else bridge->sandboxDisable(ids.back());
            return true;
        }, 0);
        runLoopUntil(done);
        changing.disconnect();
        // A turn reads two texts at most (its slice is 4 ms): a change between every two turns
        // leaves half as many counts as reads at least, however slow the machine.
        EXPECT_GE(changesAtReads.size() * 2, reads.size()) << "the changes kept coming while the save went on";

        const Json saved = Json::parse(fileBytes(sessionFile()));
        const std::string title = saved["workspaces"][0]["title"];
        ASSERT_EQ(title.rfind("change ", 0), 0u) << title;
        const int change = std::stoi(title.substr(7));
        EXPECT_EQ(saved["workspaces"][7].value("sandbox", Json::object()).value("enabled", false), change % 2 == 1)
            << "the rename and the switch of one change are written together";
        ASSERT_EQ(reads.size(), 8u);
        for (const auto& [panelId, count] : reads) EXPECT_EQ(count, 1) << panelId;
        for (const auto& workspace : saved["workspaces"])
            for (const auto& [panelId, text] : workspace["panelScrollback"].items())
                EXPECT_EQ(text, "text of " + panelId);
    });
}

// The timer's save leaves the loop to the clients' requests between its turns, however long
// each turn ran: an idle source, at the requests' priority, runs between every two of them.
TEST_F(SessionFile, TheTimerSaveLetsRequestsInBetweenItsTurns) {
    onMainLoop([&] {
        for (int w = 0; w < 8; ++w) {
            bridge->createWorkspace("w" + std::to_string(w), "/w");
            bridge->splitTerminal(SplitOrientationDTO::horizontal);
        }
        int reads = 0, readsSinceProbe = 0, mostBetweenProbes = 0;
        // Each text takes 3 ms: a turn (4 ms) reads two at most and runs past a millisecond.
        bridge->setScrollbackProvider([&](const std::string&, const std::string& panelId) -> std::optional<std::string> {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            ++reads;
            ++readsSinceProbe;
            return "text of " + panelId;
        });
        bool done = false;
        bridge->saveSessionAsync([&](const std::optional<std::string>& error) {
            EXPECT_EQ(error, std::nullopt);
            done = true;
        });
        auto probe = Glib::signal_idle().connect(
            [&] {
                mostBetweenProbes = std::max(mostBetweenProbes, readsSinceProbe);
                readsSinceProbe = 0;
                return true;
            },
            Glib::PRIORITY_DEFAULT_IDLE);
        runLoopUntil(done);
        probe.disconnect();
        EXPECT_EQ(reads, 16);
        EXPECT_LE(mostBetweenProbes, 2) << "texts read with no request's turn between them";
    });
}

// The save at quitting ends a timer's save still reading, which hears its outcome.
TEST_F(SessionFile, TheSaveAtQuittingAnswersATimerSaveStillReading) {
    onMainLoop([&] {
        bridge->createWorkspace("w", "/w");
        bridge->setScrollbackProvider([](const std::string&, const std::string&) { return std::optional<std::string>("t"); });
        int heard = 0;
        bridge->saveSessionAsync([&](const std::optional<std::string>& error) {
            EXPECT_EQ(error, std::nullopt);
            ++heard;
        });
        bridge->saveSession();
        EXPECT_EQ(heard, 1);
        runLoopUntil([&] { return !Glib::MainContext::get_default()->pending(); });
        EXPECT_EQ(heard, 1) << "not a second time";
        EXPECT_NE(fileBytes(sessionFile()).find("\"t\""), std::string::npos);
    });
}

TEST_F(SessionFile, TheRestoredTextOfATerminalWithoutAViewYetIsSavedAgain) {
    onMainLoop([&] {
        const auto shown = bridge->createWorkspace("shown", "/a").id;
        const auto hidden = bridge->createWorkspace("hidden", "/b").id;
        bridge->setScrollbackProvider([&](const std::string& workspaceId, const std::string&) {
            return std::optional<std::string>(workspaceId == shown ? "shown before" : "hidden before");
        });
        bridge->saveSession();

        // The next run builds views for the shown workspace only: the other one's terminal has
        // none yet, and the provider answers nothing for it.
        auto second = testing_support::bridgeWithoutFacade();
        ASSERT_EQ(second->restoreSession().workspaceCount, 2u);
        second->setScrollbackProvider([&](const std::string& workspaceId, const std::string&) {
            return workspaceId == shown ? std::optional<std::string>("shown now") : std::nullopt;
        });
        second->saveSession();

        auto third = testing_support::bridgeWithoutFacade();
        ASSERT_EQ(third->restoreSession().workspaceCount, 2u);
        std::set<std::string> texts;
        for (const auto& [panelId, text] : third->workspaces().savedScrollback()) texts.insert(text);
        EXPECT_EQ(texts, (std::set<std::string>{"shown now", "hidden before"}));
    });
}

TEST_F(SessionFile, TextThatIsNotUtf8IsSavedWithReplacementCharacters) {
    onMainLoop([&] {
        auto ws = bridge->createWorkspace("w\xff", "/w");
        bridge->setScrollbackProvider([](const std::string&, const std::string&) -> std::optional<std::string> {
            return std::string("ok \xc3\x28 end");
        });
        bridge->saveSession();
        auto fresh = testing_support::bridgeWithoutFacade();
        EXPECT_EQ(fresh->restoreSession().workspaceCount, 1u);
        EXPECT_EQ(fresh->workspaces().list().front().title, "w\xef\xbf\xbd");
        EXPECT_EQ(fresh->workspaces().savedScrollback().begin()->second, "ok \xef\xbf\xbd( end");
        EXPECT_TRUE(damagedCopies("session.json").empty());
    });
}

}  // namespace
}  // namespace controller_test
