// The git state of panel directories and the listening ports of workspaces, as the sidebar gets them.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller_fixture.hpp"
#include "git_repo.hpp"

namespace controller_test {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using O = SplitOrientationDTO;
namespace fs = std::filesystem;

const GitInfo kNone{};

struct timespec modified(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtim;
}

std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

class SidebarMetadata : public ControllerTest {
protected:
    // Asks for a refresh from inside the main loop, then runs the loop until its result is stored.
    void refreshAndWait() {
        bool done = false;
        onMainLoop([&] { bridge->refreshGitInfoAsync([&] { done = true; }); });
        runLoopUntil(done);
    }
    // A fresh controller whose refreshes run this git.
    void useGit(GitRunner git) { remake({.git = std::move(git)}); }
    // A workspace whose panels show these places, the first its own directory.
    std::string workspaceShowing(const std::vector<std::string>& places) {
        std::string id;
        onMainLoop([&] {
            id = bridge->createWorkspace("w", places.front()).id;
            for (std::size_t i = 1; i < places.size(); ++i) {
                if (places[i].front() != '/') {
                    bridge->splitBrowser(places[i], O::horizontal);
                } else {
                    const std::string panel = bridge->splitTerminal(O::vertical).panelId;
                    bridge->updatePanelCwd(id, panel, places[i]);
                }
            }
        });
        return id;
    }
    std::map<std::string, GitInfo> shown(const std::string& workspaceId) {
        std::map<std::string, GitInfo> info;
        onMainLoop([&] {
            for (const auto& location : bridge->workspaces().panelLocations(workspaceId))
                info[location.cwd] = GitInfo{location.gitBranch, location.gitDirty};
        });
        return info;
    }
};

TEST_F(SidebarMetadata, ARefreshStoresTheGitStateOfEveryPanelDirectory) {
    GitRepo clean, untracked, modified, detached;
    write_file(untracked.path() / "new.txt", "x");
    write_file(modified.path() / "tracked.txt", "two\n");
    detached.git({"checkout", "-q", "--detach"});
    TempDir plain;
    std::string gone;
    {
        TempDir deleted;
        gone = deleted.path().string();
    }
    const std::string one = workspaceShowing(
        {clean.dir(), untracked.dir(), "https://example.com/", modified.dir(), detached.dir()});
    const std::string two = workspaceShowing({plain.path().string(), gone, clean.dir()});
    calls->clear();
    EXPECT_EQ(shown(one)[clean.dir()], kNone) << "nothing is known before the first refresh";

    bool done = false;
    onMainLoop([&] {
        bridge->refreshGitInfoAsync([&] { done = true; });
        EXPECT_FALSE(done) << "the refresh runs on";
        EXPECT_EQ(bridge->workspaces().panelLocations(one).front().gitBranch, std::nullopt) << "it returns before git runs";
    });
    runLoopUntil(done);

    const std::map<std::string, GitInfo> expectedOne{
        {clean.dir(), {"main", false}},    {untracked.dir(), {"main", true}}, {"https://example.com/", kNone},
        {modified.dir(), {"main", true}}, {detached.dir(), {"HEAD", false}},
    };
    const std::map<std::string, GitInfo> expectedTwo{
        {plain.path().string(), kNone}, {gone, kNone}, {clean.dir(), {"main", false}}};
    EXPECT_EQ(shown(one), expectedOne);
    EXPECT_EQ(shown(two), expectedTwo);
    EXPECT_EQ(callTexts(), std::vector<std::string>{"sidebarMetadata"}) << "the new state, announced once";
}

TEST_F(SidebarMetadata, RequestsWhileARefreshRunsAreSkippedAndBrowsersRunNoGit) {
    // The subcommand follows the nine global options.
    FakeGit fake(R"(echo "${10} $PWD" >> "$(dirname "$0")/runs"; case "${10}" in rev-parse) echo main;; esac)");
    useGit(GitRunner{fake.executable()});
    TempDir a, b;
    const std::string ws =
        workspaceShowing({a.path().string(), a.path().string(), "https://example.com/", "about:blank", b.path().string()});

    int done = 0;
    onMainLoop([&] {
        bridge->refreshGitInfoAsync([&] { ++done; });
        bridge->refreshGitInfoAsync([&] { ++done; });
    });
    runLoopUntil([&] { return done == 2; });
    const std::string runs = fake.read("runs");
    for (const std::string& dir : {a.path().string(), b.path().string()}) {
        EXPECT_NE(runs.find("rev-parse " + dir + "\n"), std::string::npos) << runs;
        EXPECT_NE(runs.find("status " + dir + "\n"), std::string::npos) << runs;
        EXPECT_NE(runs.find("config " + dir + "\n"), std::string::npos) << runs;  // the filter drivers, before status
    }
    EXPECT_EQ(lineCount(runs), 6u) << "once per distinct directory, none for a browser:\n" << runs;
    EXPECT_EQ(shown(ws)[b.path().string()], (GitInfo{"main", false}));

    refreshAndWait();  // the flag was cleared: the next refresh runs again
    EXPECT_EQ(lineCount(fake.read("runs")), 12u);
}

TEST_F(SidebarMetadata, AHungGitIsStoppedAtTheLimitAndLeavesNothingCached) {
    // A dirty "main" until the test leaves a "hang" file beside it.
    FakeGit fake(R"(test -e "$(dirname "$0")/hang" && exec sleep 30; case "${10}" in rev-parse) echo main;; status) echo " M x";; esac)");
    // Room for the answering calls to start on a busy machine; far below the hang.
    useGit(GitRunner{fake.executable(), 2s});
    TempDir dir;
    const std::string ws = workspaceShowing({dir.path().string()});
    refreshAndWait();  // an earlier refresh
    ASSERT_EQ(shown(ws)[dir.path().string()], (GitInfo{"main", true}));
    write_file(fake.file("hang"), "");

    const auto start = std::chrono::steady_clock::now();
    refreshAndWait();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_EQ(shown(ws)[dir.path().string()], kNone);
}

TEST_F(SidebarMetadata, AControllerDestroyedDuringASlowRefreshStopsItQuietly) {
    FakeGit fake(R"(echo "$PWD" >> "$(dirname "$0")/runs"; sleep 1; echo "$PWD" >> "$(dirname "$0")/finished"; exit 1)");
    useGit(GitRunner{fake.executable()});
    TempDir a, b;
    workspaceShowing({a.path().string(), b.path().string()});
    onMainLoop([&] { bridge->refreshGitInfoAsync(); });
    runLoopUntil([&] { return !fake.read("runs").empty(); });

    std::weak_ptr<CoreBridge> watch = bridge;
    recorder.reset();
    bridge.reset();
    ASSERT_TRUE(watch.expired()) << "the refresh holds the controller weakly";

    runLoopUntil([&] { return !fake.read("finished").empty(); });
    const auto settle = std::chrono::steady_clock::now() + 500ms;
    runLoopUntil([&] { return std::chrono::steady_clock::now() > settle; });  // the hand-off comes and goes
    EXPECT_EQ(lineCount(fake.read("runs")), 1u) << "no git for the next directory once nobody waits";
}

TEST_F(SidebarMetadata, ARepositorysFsmonitorHookNeverRunsOnARefresh) {
    GitRepo repo;
    TempDir tools;
    const fs::path marker = tools.path() / "hook-ran";
    const fs::path hook = tools.path() / "fsmonitor.sh";
    write_file(hook, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    fs::permissions(hook, fs::perms::owner_all);
    repo.git({"config", "core.fsmonitor", hook.string()});
    write_file(repo.path() / "new.txt", "x");
    const std::string ws = workspaceShowing({repo.dir()});

    refreshAndWait();
    EXPECT_EQ(shown(ws)[repo.dir()], (GitInfo{"main", true}));
    EXPECT_FALSE(fs::exists(marker));

    repo.git({"status", "--porcelain"});  // git on its own would have run it
    EXPECT_TRUE(fs::exists(marker));
}

TEST_F(SidebarMetadata, ARefreshLeavesTheIndexUntouched) {
    GitRepo repo;
    const fs::path index = repo.path() / ".git" / "index";
    // Same content, newer time: a status would like to store the refreshed stat data.
    fs::last_write_time(repo.path() / "tracked.txt", fs::last_write_time(repo.path() / "tracked.txt") + 5s);
    const struct timespec before = modified(index);
    const std::string ws = workspaceShowing({repo.dir()});

    refreshAndWait();
    EXPECT_EQ(shown(ws)[repo.dir()], (GitInfo{"main", false}));
    const struct timespec after = modified(index);
    EXPECT_EQ(after.tv_sec, before.tv_sec);
    EXPECT_EQ(after.tv_nsec, before.tv_nsec);
    EXPECT_FALSE(fs::exists(repo.path() / ".git" / "index.lock"));

    repo.git({"status", "--porcelain"});  // git on its own rewrites it
    const struct timespec byGit = modified(index);
    EXPECT_TRUE(byGit.tv_sec != before.tv_sec || byGit.tv_nsec != before.tv_nsec);
}

// A scan's result for a workspace closed meanwhile is dropped: nothing would ever show or remove it.
TEST_F(SidebarMetadata, PortsAreStoredAndReportedOnlyWhenTheyChange) {
    struct Step {
        int workspace;  // 0 and 1 listed, 2 closed
        std::vector<std::uint16_t> ports;
        std::size_t callsAfter;
        bool stored;
    };
    const Step steps[] = {
        {0, {}, 1, true},            // the first report, even an empty one
        {0, {}, 1, true},            // a repeat does nothing
        {0, {3000, 8080}, 2, true},  //
        {0, {3000, 8080}, 2, true},  //
        {0, {8080}, 3, true},        //
        {1, {8080}, 4, true},        // each workspace has its own list
        {0, {}, 5, true},            // the shells stopped listening
        {2, {9000}, 5, false},       // the closed one's late scan
    };
    onMainLoop([&] {
        std::vector<std::string> ids;
        for (const char* title : {"one", "two", "gone"}) ids.push_back(bridge->createWorkspace(title, "/w").id);
        bridge->closeWorkspace(ids[2]);
        calls->clear();
        for (const Step& step : steps) {
            const std::string& id = ids[static_cast<std::size_t>(step.workspace)];
            bridge->updatePorts(id, step.ports);
            const auto* stored = bridge->workspaces().ports(id);
            ASSERT_EQ(stored != nullptr, step.stored) << id;
            if (stored) {
                EXPECT_EQ(*stored, step.ports);
            }
            EXPECT_EQ(calls->size(), step.callsAfter);
        }
        for (const Call& call : *calls) EXPECT_EQ(call.text, "sidebarMetadata");
    });
}

// The workspaces that run no shell get their empty lists together, with one report for all.
TEST_F(SidebarMetadata, EmptyPortListsStoredTogetherAreReportedOnce) {
    onMainLoop([&] {
        std::vector<std::string> ids;
        for (const char* title : {"one", "two", "three"}) ids.push_back(bridge->createWorkspace(title, "/w").id);
        bridge->updatePorts(ids[1], {3000});
        calls->clear();
        bridge->clearPorts({ids[0], ids[1], ids[2], "no-such-workspace"});
        EXPECT_EQ(calls->size(), 1u);
        for (const auto& id : ids) {
            const auto* stored = bridge->workspaces().ports(id);
            ASSERT_NE(stored, nullptr) << id;
            EXPECT_TRUE(stored->empty()) << id;
        }
        EXPECT_EQ(bridge->workspaces().ports("no-such-workspace"), nullptr);
        bridge->clearPorts(ids);
        EXPECT_EQ(calls->size(), 1u) << "nothing changed, nothing reported";
    });
}

}  // namespace
}  // namespace controller_test
