// kessa-app-headless across its life: the agent queue through the real client, the session saved
// on the timer and at SIGTERM, and what a restart brings back.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "../../ipc/raw_client.hpp"
#include "headless_fixture.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/json.hpp"

namespace headless_test {
namespace {

using Json = kessa::base::json::Json;

// The app with its log lines going to `log`, so that a test can read them.
// --verbose: the log holds the info lines too ("restored 1 workspace(s)").
ServeProcess startLogged(const fs::path& home, const fs::path& log) {
    return ServeProcess("/bin/sh", home, {"-c", "exec \"$0\" --verbose 2>\"$1\"", KESSA_APP_HEADLESS, log.string()});
}

fs::path sessionFile(const fs::path& home) { return home / ".config/kessa/session.json"; }

// The one workspace's id, as `workspace list` shows it.
std::string onlyWorkspaceId(const fs::path& home, const std::string& socket) {
    const Json list = Json::parse(kessa(home, socket, {"workspace", "list"}).out);
    EXPECT_EQ(list.at("workspaces").size(), 1u) << list.dump();
    return list.at("workspaces").at(0).at("id").get<std::string>();
}

TEST(HeadlessQueue, SubmitFromAFileAndFromStdinThenListQueryAndCancel) {
    testing_support::TempDir home;
    ServeProcess app(KESSA_APP_HEADLESS, home.path(), {});
    const std::string socket = app.socket();
    const std::vector<std::string> token{"KESSA_TOKEN=some-token"};

    testing_support::write_file(home.path() / "task.md", "  fix the build\n");
    const Ran fromFile = kessa(home.path(), socket, {"queue", "submit", (home.path() / "task.md").string()}, token);
    ASSERT_EQ(fromFile.code, 0) << fromFile.out << fromFile.err;
    // Each submit prints the new id alone.
    const std::string firstId = submittedId(fromFile);
    ASSERT_FALSE(firstId.empty()) << fromFile.out;

    const Ran fromStdin = run({"/bin/sh", "-c", "printf 'write the docs' | \"$0\" --socket \"$1\" queue submit - -p 7",
                               KESSA_CLIENT, socket},
                              home.path(), {});
    ASSERT_EQ(fromStdin.code, 0) << fromStdin.out << fromStdin.err;
    const std::string secondId = submittedId(fromStdin);
    ASSERT_FALSE(secondId.empty()) << fromStdin.out;
    EXPECT_NE(firstId, secondId);

    const Ran list = kessa(home.path(), socket, {"queue", "list"}, token);
    EXPECT_EQ(Json::parse(list.out), Json::parse(R"({"entries":[{"id":")" + firstId +
                                                 R"(","status":"queued","content_preview":"  fix the build\n"},{"id":")" +
                                                 secondId + R"(","status":"queued","content_preview":"write the docs"}]})"))
        << list.out;

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string output;  // standard output and error together
    };
    const std::vector<Case> cases{
        {{"queue", "status", secondId}, 0,
         "{\n  \"content_preview\": \"write the docs\",\n  \"id\": \"" + secondId + "\",\n  \"status\": \"queued\"\n}\n"},
        {{"queue", "status", "no-such-task"}, 1, "Error -32602: Entry not found\n"},
        {{"queue", "cancel", "no-such-task"}, 0, "{\n  \"cancelled\": false\n}\n"},
        {{"queue", "cancel", secondId}, 0, "{\n  \"cancelled\": true\n}\n"},
        {{"queue", "status", secondId}, 0,
         "{\n  \"content_preview\": \"write the docs\",\n  \"id\": \"" + secondId + "\",\n  \"status\": \"cancelled\"\n}\n"},
    };
    // Each one twice, the second time with a token (a cancelled entry cancels again).
    for (const auto& c : cases) {
        for (const auto& env : {std::vector<std::string>{}, token}) {
            const Ran r = kessa(home.path(), socket, c.args, env);
            EXPECT_EQ(r.code, c.code) << c.args[1] << " " << c.args[2] << " " << env.size();
            EXPECT_EQ(r.out + r.err, c.output) << c.args[1] << " " << c.args[2] << " " << env.size();
        }
    }
    EXPECT_EQ(app.stop(), 0);
}

// What the user set up comes back after a SIGTERM and a restart; the queue does not.
TEST(HeadlessSession, SigtermSavesTheSessionAndARestartBringsItBack) {
    testing_support::TempDir home;
    const fs::path log = home.path() / "app.log";
    std::string workspaceId, socket;
    {
        ServeProcess app = startLogged(home.path(), log);
        socket = app.socket();
        workspaceId = onlyWorkspaceId(home.path(), socket);
        EXPECT_EQ(kessa(home.path(), socket, {"sandbox", "enable"}).code, 0);
        testing_support::write_file(home.path() / "task.md", "a task");
        EXPECT_EQ(kessa(home.path(), socket, {"queue", "submit", (home.path() / "task.md").string()}).code, 0);
        EXPECT_EQ(app.stop(), 0);
    }
    EXPECT_FALSE(fs::exists(socket));
    struct stat st {};
    ASSERT_EQ(::stat(sessionFile(home.path()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(readText(log).find("kessa: restored"), std::string::npos) << readText(log);

    ServeProcess again = startLogged(home.path(), log);
    EXPECT_EQ(onlyWorkspaceId(home.path(), again.socket()), workspaceId);
    const Ran restored = kessa(home.path(), again.socket(), {"sandbox", "status"});
    EXPECT_EQ(withoutPlan(restored.out), kessa::base::json::Json({{"allow_network", true},
                                                                  {"enabled", true},
                                                                  {"enforcement", "enforcing"},
                                                                  {"root_dir", home.path().string()}}))
        << restored.out;
    EXPECT_EQ(kessa(home.path(), again.socket(), {"queue", "list"}).out, "{\n  \"entries\": []\n}\n");
    EXPECT_EQ(again.stop(), 0);
    EXPECT_NE(readText(log).find("kessa: restored 1 workspace(s)\n"), std::string::npos) << readText(log);
}

// The timer saves without any signal: a process killed outright loses at most 8 s.
TEST(HeadlessSession, TheTimerSavesEveryEightSeconds) {
    testing_support::TempDir home;
    ServeProcess app(KESSA_APP_HEADLESS, home.path(), {});
    const std::string workspaceId = onlyWorkspaceId(home.path(), app.socket());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!fs::exists(sessionFile(home.path())) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(readText(sessionFile(home.path())).find(workspaceId), std::string::npos);
}

// The timer's save is not put off by a stream of changes: with a client switching sandboxes on
// and off without a pause, the file is still written every save period, whole. A save that began
// again at every change would never be written while the changes came.
TEST(HeadlessSession, TheTimerSavesWhileChangesKeepComing) {
    constexpr int kWorkspaces = 400, kBatch = 50;
    testing_support::TempDir home;
    fs::create_directories(sessionFile(home.path()).parent_path());
    {
        Json workspaces = Json::array();
        for (int w = 0; w < kWorkspaces; ++w) {
            const std::string id = "W" + std::to_string(w);
            workspaces.push_back({{"id", id},
                                  {"title", "workspace " + std::to_string(w)},
                                  {"cwd", home.path().string()},
                                  {"splitTree",
                                   {{"type", "leaf"},
                                    {"panelId", "P" + std::to_string(w)},
                                    {"panelType", "terminal"},
                                    {"location", home.path().string()}}}});
        }
        testing_support::write_file(sessionFile(home.path()),
                                    Json{{"activeWorkspaceId", "W0"}, {"workspaces", workspaces}}.dump());
    }
    struct stat before {};
    ASSERT_EQ(::stat(sessionFile(home.path()).c_str(), &before), 0);

    ServeProcess app(KESSA_APP_HEADLESS, home.path(), {});
    ipc_testing::RawClient client(app.socket());
    ASSERT_TRUE(client.connected());
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    // Batches of requests written at once, the next one sent as soon as every answer of the last
    // is read. Request k switches the policy of workspace "W" + (the lowest set bit of k), as a
    // Gray code counts: the sandboxed set is never one it was before, so no save finds the state
    // it wrote last (which it would rightly not write again).
    std::thread switcher([&] {
        for (std::uint64_t k = 1; !done;) {
            std::string requests;
            for (int n = 0; n < kBatch; ++n, ++k) {
                const int bit = std::countr_zero(k);
                const bool on = ((k ^ (k >> 1)) >> bit) & 1;
                requests += R"({"jsonrpc":"2.0","method":")" + std::string(on ? "sandbox.enable" : "sandbox.disable") +
                            R"(","params":{"id":"W)" + std::to_string(bit) + R"("},"id":)" + std::to_string(k) + "}\n";
            }
            if (!client.send(requests)) return;
            for (int n = 0; n < kBatch; ++n) {
                if (!client.read_line(std::chrono::seconds(30))) return;
                ++answered;
            }
        }
    });

    // Every write replaces the file (a new one renamed over it): a new inode or a new time.
    const auto fileOf = [&] {
        struct stat st {};
        return ::stat(sessionFile(home.path()).c_str(), &st) == 0
                   ? std::pair(st.st_ino, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec)
                   : std::pair(ino_t{0}, 0LL);
    };
    // Two saves in three periods of 8 s: the second shows the first was no lucky gap.
    std::vector<std::chrono::duration<double>> writes;
    const auto started = std::chrono::steady_clock::now();
    auto last = std::pair(before.st_ino, before.st_mtim.tv_sec * 1'000'000'000LL + before.st_mtim.tv_nsec);
    while (writes.size() < 2 && std::chrono::steady_clock::now() - started < std::chrono::seconds(24)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (const auto now = fileOf(); now != last && now.first != 0) {
            last = now;
            writes.push_back(std::chrono::steady_clock::now() - started);
        }
    }
    const int answeredWhileWatched = answered;
    done = true;
    switcher.join();
    EXPECT_EQ(writes.size(), 2u) << "written at " << (writes.empty() ? -1.0 : writes.front().count())
                                 << " s; " << answeredWhileWatched << " switches answered meanwhile";
    // The switches did keep coming: thousands of them, not a few between long pauses.
    EXPECT_GT(answeredWhileWatched, 20 * kBatch);
    // What was written is the whole session, every workspace in it.
    const Json saved = Json::parse(readText(sessionFile(home.path())), nullptr, false);
    ASSERT_TRUE(saved.is_object());
    EXPECT_EQ(saved.at("workspaces").size(), static_cast<std::size_t>(kWorkspaces));
    EXPECT_EQ(app.stop(), 0);
}

// A session that cannot be read still starts with "default"; a save that fails at the end is
// logged and the exit is still clean.
TEST(HeadlessSession, RestoreAndSaveFailuresAreLoggedAndTheRunGoesOn) {
    testing_support::TempDir home;
    const fs::path log = home.path() / "app.log";
    fs::create_directories(sessionFile(home.path()).parent_path());
    testing_support::write_file(sessionFile(home.path()), "{not json");

    ServeProcess app = startLogged(home.path(), log);
    EXPECT_EQ(Json::parse(kessa(home.path(), app.socket(), {"workspace", "list"}).out).at("workspaces").at(0).at("title"),
              "default");
    // A folder where the file goes: no write can replace it, whoever runs the test.
    std::error_code ec;
    fs::remove(sessionFile(home.path()), ec);
    fs::create_directories(sessionFile(home.path()) / "in-the-way");
    EXPECT_EQ(app.stop(), 0);
    EXPECT_FALSE(fs::exists(app.socket()));

    const std::string logged = readText(log);
    EXPECT_NE(logged.find("kessa: session restore failed: "), std::string::npos) << logged;
    EXPECT_NE(logged.find("kessa: failed to save session: "), std::string::npos) << logged;
}

}  // namespace
}  // namespace headless_test
