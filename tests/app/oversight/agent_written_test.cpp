// What an agent could have written never runs outside a sandbox: the application's git on a
// repository an enabled policy lets an agent write, and the login file a confined agent reads,
// with the real launcher and the profile the application generates. The tests run as root: each
// refusal here comes from the confinement, not from file modes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "git_repo.hpp"
#include "kessa/app/controller/git_runner.hpp"
#include "kessa/app/controller/sandbox_defaults.hpp"
#include "kessa/app/oversight/confined_launch.hpp"
#include "kessa/app/oversight/launch_profile.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/process.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kessa;
using namespace kessa::app;
using namespace std::chrono_literals;
using testing_support::GitRepo;
using testing_support::TempDir;
using testing_support::TempHome;
using testing_support::write_file;

using Clock = std::chrono::steady_clock;

class AgentWritten : public ::testing::Test {
protected:
    // The launcher of this build only, never an installed one.
    const core::LauncherSearch launcher{fs::path(KESSA_SANDBOX_EXEC), "/nonexistent/kessa-sandbox-exec"};
    // Outside /tmp, which every default policy makes writable.
    TempHome home{"/var/tmp"};
    const fs::path H = fs::canonical(home.path());
    TempDir outside{"/var/tmp"};  // no policy opens it

    // The launch run in `cwd` with the environment a confined program gets; its output.
    static base::ProcessResult run(const core::SandboxLaunchCommand& launch, const fs::path& cwd) {
        std::vector<std::string> argv{launch.executable};
        argv.insert(argv.end(), launch.args.begin(), launch.args.end());
        base::ProcessOptions options;
        options.timeout = 120s;
        options.cwd = cwd;
        options.env = controller::confinedEnvironment(base::environment_with({}), launch);
        auto ran = base::run_process(argv, options);
        EXPECT_TRUE(ran.ok()) << (ran.ok() ? "" : ran.error());
        return ran.ok() ? *ran : base::ProcessResult{};
    }

    // The default workspace policy rooted at `root`, as the application would make it.
    std::shared_ptr<const oversight::PolicyConfinement> confinedAt(const fs::path& root) const {
        return std::make_shared<oversight::PolicyConfinement>(
            std::vector{controller::defaultWorkspacePolicy(root.string(), H.string())}, H, launcher);
    }
};

// An agent flips the repository's configuration as fast as it can between a filter driver and
// none: a look at the drivers in one process cannot vouch for the next. Whenever the driver is
// live at the status the filter runs, and it must run confined: it can write the repository but
// never the folder outside.
TEST_F(AgentWritten, AFilterAnAgentSwapsInBetweenTwoRunsOfGitRunsOnlyConfined) {
    GitRepo repo(H);
    const fs::path inside = repo.path() / ".git/filter-ran", escaped = outside.path() / "filter-ran";
    const std::string plain = *base::read_file(repo.path() / ".git/config");
    // Quoted: ";" would begin a comment in the file.
    const std::string withFilter = plain + "[filter \"flip\"]\n\tclean = \"echo ran >> '" + inside.string() +
                                   "'; echo ran >> '" + escaped.string() + "'\"\n";
    write_file(repo.path() / ".git/info/attributes", "tracked.txt filter=flip\n");
    // Its size as committed, its time changed: every status must read it through the filter again.
    write_file(repo.path() / "tracked.txt", "two\n");

    std::atomic<bool> stop = false;
    std::thread agent([&] {
        const fs::path config = repo.path() / ".git/config", next = repo.path() / ".git/config.next";
        for (bool on = false; !stop; on = !on) {
            write_file(next, on ? withFilter : plain);
            fs::rename(next, config);
        }
    });
    const controller::GitRunner git{.confinement = confinedAt(repo.path())};
    int runs = 0;
    for (const auto deadline = Clock::now() + 120s; !fs::exists(inside) && Clock::now() < deadline; ++runs)
        (void)git.run({"status", "--porcelain"}, repo.dir());
    stop = true;
    agent.join();

    ASSERT_TRUE(fs::exists(inside)) << "the driver never was live at a status in " << runs << " runs";
    EXPECT_FALSE(fs::exists(escaped)) << "the filter ran outside the sandbox";
    // Between the flips git still answers.
    write_file(repo.path() / ".git/config", plain);
    EXPECT_EQ(git.run({"status", "--porcelain"}, repo.dir()), "M tracked.txt");
}

// Where git's configuration comes from decides: the folder, or the git folder a linked work tree
// names, lying where the policy lets an agent write.
TEST_F(AgentWritten, GitIsConfinedWhereverAnAgentCanWriteWhatItReads) {
    GitRepo rooted(H), elsewhere(outside.path());
    const fs::path linked = outside.path() / "linked";
    rooted.git({"worktree", "add", "-q", linked.string()});
    fs::create_directories(outside.path() / "plain");
    fs::create_directories(rooted.path() / "sub");
    const auto confinement = confinedAt(rooted.path());
    struct Case {
        fs::path folder;
        bool confined;
    };
    const Case cases[] = {
        {rooted.path(), true},
        {rooted.path() / "sub", true},
        {linked, true},  // its configuration is the rooted repository's
        {elsewhere.path(), false},
        {outside.path() / "plain", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const auto policy = confinement->policyFor(controller::gitPlaces(c.folder));
        EXPECT_EQ(policy.has_value(), c.confined);
        auto command = confinement->confine(controller::gitPlaces(c.folder), {"/usr/bin/git", "status"});
        ASSERT_TRUE(command.ok()) << command.error();
        ASSERT_EQ(command->has_value(), c.confined);
        if (!c.confined) continue;
        // With the network denied whatever the workspace's setting (under the workspace's own
        // profile), the program last.
        const auto& args = (**command).args;
        EXPECT_EQ((**command).executable, KESSA_SANDBOX_EXEC);
        ASSERT_GE(args.size(), 6u);
        EXPECT_EQ(args[0], "--no-network");
        EXPECT_EQ(args[1], "-p");
        EXPECT_EQ(args[2], oversight::launchProfile(*policy, launcher));
        EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()),
                  (std::vector<std::string>{"--", "/usr/bin/git", "status"}));
        // And git works there, confined, in the folders the policy opens to it.
        if (c.folder == linked) continue;
        const controller::GitRunner git{.confinement = confinement};
        EXPECT_EQ(git.run({"rev-parse", "--abbrev-ref", "HEAD"}, c.folder.string()), "main") << [&] {
            std::vector<std::string> argv{(**command).executable};
            argv.insert(argv.end(), args.begin(), args.end() - 2);
            argv.insert(argv.end(), {"/usr/bin/git", "rev-parse", "HEAD"});
            base::ProcessOptions options;
            options.cwd = c.folder;
            options.env = controller::confinedEnvironment(controller::gitEnvironment(), **command);
            auto ran = base::run_process(argv, options);
            return ran.ok() ? ran->err : ran.error();
        }();
    }
}

// The application's own runs for a sandboxed workspace (its git, the agents' probes) run in the
// workspace's container while a shell of it runs there, and without the network, which that shell
// keeps.
TEST_F(AgentWritten, TheApplicationsRunsJoinTheWorkspacesContainerWithoutTheNetwork) {
    GitRepo repo(H);
    const auto policy = controller::defaultWorkspacePolicy(repo.dir(), H.string());
    ASSERT_TRUE(policy.allowNetwork);
    // Port 9 of this machine takes no connection: refused, where a socket may be made at all.
    const std::string dial = "(exec 3<>/dev/tcp/127.0.0.1/9) 2>&1 | grep -q 'Connection refused' && echo network || echo none";
    auto shell = oversight::confinedLaunch(
        policy, {"/bin/bash", "-c", dial + "; : > up; while [ ! -e go ]; do sleep 0.05; done"}, launcher);
    ASSERT_TRUE(shell.ok()) << shell.error().reason;
    base::ProcessResult shells;
    std::thread running([&] { shells = run(*shell, repo.path()); });
    for (const auto deadline = Clock::now() + 60s; !fs::exists(repo.path() / "up") && Clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(repo.path() / "up")) << "the shell never started";

    const auto confinement = confinedAt(repo.path());
    EXPECT_EQ((controller::GitRunner{.confinement = confinement}.run({"rev-parse", "--abbrev-ref", "HEAD"}, repo.dir())),
              "main");
    auto app = confinement->confine(controller::gitPlaces(repo.path()), {"/bin/bash", "-c", dial});
    ASSERT_TRUE(app.ok() && app->has_value());
    const auto ran = run(**app, repo.path());
    EXPECT_EQ(ran.out, "none\n") << ran.err;

    write_file(repo.path() / "go", "");
    running.join();
    EXPECT_EQ(shells.out, "network\n") << shells.err;
}

// Without a launcher, git does not run at all where it would have to be confined.
TEST_F(AgentWritten, GitThatCannotBeConfinedDoesNotRun) {
    GitRepo repo(H);
    const auto confinement = std::make_shared<oversight::PolicyConfinement>(
        std::vector{controller::defaultWorkspacePolicy(repo.dir(), H.string())}, H,
        core::LauncherSearch{outside.path() / "kessa-app", "/nonexistent/kessa-sandbox-exec"});
    const controller::GitRunner git{.confinement = confinement};
    EXPECT_FALSE(git.run({"rev-parse", "--abbrev-ref", "HEAD"}, repo.dir()));
    EXPECT_EQ(controller::GitRunner{}.run({"rev-parse", "--abbrev-ref", "HEAD"}, repo.dir()), "main");
}

// A subscriber's login is the agent's credentials file: a confined agent reads it and writes a
// refreshed one back, under the default policy and under an older one that still lists it among
// the denied paths. What stays denied stays denied.
TEST_F(AgentWritten, TheAgentsLoginStaysUsableConfined) {
    const fs::path root = H / "project", login = H / ".claude/.credentials.json";
    fs::create_directories(root);
    write_file(login, R"({"claudeAiOauth":{"accessToken":"made-up-token"}})");
    write_file(H / ".ssh/id_rsa", "secret-key\n");
    auto older = controller::defaultWorkspacePolicy(root.string(), H.string());
    older.deniedPaths.push_back(login.string());
    const controller::SandboxInfoDTO policies[] = {controller::defaultWorkspacePolicy(root.string(), H.string()), older};
    for (const auto& policy : policies) {
        SCOPED_TRACE(policy.deniedPaths.size());
        auto launch = oversight::confinedLaunch(
            policy,
            {"/bin/sh", "-c",
             "cat \"$0\" && sed -n s/made-up/refreshed/p \"$0\" > \"$1.tmp\" && cat \"$1.tmp\" > \"$0\" && echo refreshed;"
             "cat \"$2\" 2>/dev/null || echo no-key",
             login.string(), (root / "login").string(), (H / ".ssh/id_rsa").string()},
            launcher);
        ASSERT_TRUE(launch.ok()) << launch.error().reason;
        const auto ran = run(*launch, root);
        EXPECT_EQ(ran.out, std::string(R"({"claudeAiOauth":{"accessToken":"made-up-token"}})") + "refreshed\nno-key\n")
            << ran.err;
        EXPECT_EQ(*base::read_file(login), R"({"claudeAiOauth":{"accessToken":"refreshed-token"}})");
        write_file(login, R"({"claudeAiOauth":{"accessToken":"made-up-token"}})");
    }
}

// The real claude, installed from npm once into a cache folder of the build tree, signed in with a
// made-up claude.ai login: confined under the profile the application generates it is logged in.
TEST_F(AgentWritten, TheRealClaudeIsLoggedInConfined) {
    const fs::path cache = fs::path(KESSA_SANDBOX_EXEC).parent_path().parent_path() / "agents-cache" / "claude";
    const fs::path claude = cache / "node_modules/.bin/claude";
    if (!fs::exists(claude)) {
        base::ProcessOptions install;
        install.timeout = 600s;
        auto ran = base::run_process({"npm", "install", "--no-audit", "--no-fund", "--prefix", cache.string(),
                                      "@anthropic-ai/claude-code"},
                                     install);
        ASSERT_TRUE(ran.ok() && ran->success()) << (ran.ok() ? ran->err : ran.error());
    }
    const fs::path root = H / "project";
    fs::create_directories(root);
    write_file(H / ".claude/.credentials.json",
               R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-made-up","refreshToken":"sk-ant-ort01-made-up",)"
               R"("expiresAt":4102444800000,"scopes":["user:inference","user:profile"],"subscriptionType":"max"}})");
    auto policy = controller::defaultWorkspacePolicy(root.string(), H.string());
    policy.readOnlyPaths.push_back(cache.string());  // where this user's agent is installed
    auto launch = oversight::confinedLaunch(policy, {claude.string(), "auth", "status"}, launcher);
    ASSERT_TRUE(launch.ok()) << launch.error().reason;
    const auto ran = run(*launch, root);
    EXPECT_NE(ran.out.find(R"("loggedIn": true)"), std::string::npos) << ran.out << ran.err;
    EXPECT_NE(ran.out.find(R"("subscriptionType": "max")"), std::string::npos) << ran.out << ran.err;
}

}  // namespace
