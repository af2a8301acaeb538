// The real coding agents, installed from the npm registry, in a sandboxed pane of the real
// kessa-app on a fresh account: the user switches the workspace's sandbox on with the `kessa`
// client, and in the confined shell of the restarted window types the agents' commands. They run
// offline (no model is reachable) but must start, read a login and keep their state in the real
// home, where they and the application look for it.
#include <fcntl.h>
#include <sys/file.h>

#include "e2e_fixture.hpp"
#include "kessa/base/fd.hpp"
#include "poll_until.hpp"
#include "real_agents.hpp"
#include "temp_home.hpp"

namespace e2e {
namespace {

class AgentsPane : public E2e {
protected:
    AgentsPane() : E2e(HomePlace::OutsideTmp) {}

    void SetUp() override {
        E2e::SetUp();
        if (HasFatalFailure()) return;
        std::string failure;
        const fs::path bin = testing_support::agent_programs(testing_support::agents_prefix(), failure);
        ASSERT_FALSE(bin.empty()) << failure;
        // A fresh account as the system makes one, with the agents installed for the user alone
        // (`npm install --prefix ~/.local`): its ~/.profile puts ~/.local/bin on the login
        // shell's PATH, which /etc/profile sets anew.
        ASSERT_EQ(kessa::base::run_process({"cp", "-a", "/etc/skel/.", home().string()})->exit_code, 0);
        const fs::path modules = home() / ".local/lib/node_modules";
        fs::create_directories(modules.parent_path());
        // Linked rather than copied where the file system allows: 800 MB.
        const fs::path installed = testing_support::agents_prefix() / "node_modules";
        if (kessa::base::run_process({"cp", "-al", installed.string(), modules.string()})->exit_code != 0) {
            fs::remove_all(modules);
            ASSERT_EQ(kessa::base::run_process({"cp", "-a", installed.string(), modules.string()})->exit_code, 0);
        }
        for (const char* name : {"claude", "codex", "gemini"})
            fs::create_symlink(fs::path("../lib/node_modules/.bin") / name, home() / ".local/bin" / name);
    }

    // What the agents' commands in the pane printed, for a failure's message: in a folder of the
    // real home (a name made new at the home's top level would stay in the sandbox's own).
    std::string outputs() const {
        std::string text;
        for (const char* name : {"claude", "codex", "gemini"})
            text += std::string("--- ~/out/") + name + ":\n" + readText(home() / "out" / name) + "\n";
        return text;
    }

    // The terminal's upper part, right of the sidebar, where the agents' lines land after `clear`.
    static testing_support::ui::Rect agentLines(const testing_support::ui::ScreenBox& w) {
        return {w.x + 242, w.y + 50, w.width - 250, 260};
    }
};

// claude, codex and gemini in a confined pane on a fresh home outside /tmp: each starts and asks
// for its model or a login, claude reads a claude.ai login put in its folder from the pane, and the
// state each made (claude's login and transcript, codex's installation, gemini's project list)
// lands in the user's real home. The words the pane prints are read off the screen; the typed
// lines print them through a variable, so that only what ran can show them.
TEST_F(AgentsPane, Confined) {
    testing_support::write_file(home() / "fixture-login.json", testing_support::kClaudeFixtureLogin);
    fs::create_directories(home() / "out");
    for (const char* state : {".claude", ".claude.json", ".codex", ".gemini"})
        ASSERT_FALSE(fs::exists(fs::symlink_status(home() / state))) << state << " in a fresh home";
    ASSERT_NE(home().string().rfind("/tmp/", 0), 0u) << "every profile opens /tmp: the home must lie elsewhere";

    auto app = startApp();
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    ASSERT_TRUE(mainWindow());
    ASSERT_EQ(kessa({"sandbox", "enable"}).code, 0);
    EXPECT_EQ(app->stop(), 0);
    // The restored workspace's new shell runs under its policy.
    app = startApp();
    ASSERT_EQ(app->socket(), socketPath().string()) << readText(errorFile());
    auto window = mainWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(sandboxShellsRead("enabled 1 1 in force"));

    ASSERT_TRUE(typeCommand(*window,
        "clear; a=OK; echo sandbox=$KESSA_SANDBOX; "
        "claude -p hello --output-format json </dev/null >~/out/claude 2>&1; "
        "grep -q '\"is_error\":true' ~/out/claude && echo CLAUDE-RAN-$a; "
        "install -m 600 ~/fixture-login.json ~/.claude/.credentials.json && "
        "claude auth status </dev/null | grep -q '\"loggedIn\": true' && echo CLAUDE-IN-$a"));
    EXPECT_EQ(readAll(agentLines(*window), {"sandbox=1", "CLAUDE-RAN-OK", "CLAUDE-IN-OK"}, "claude", 240s),
              std::vector<std::string>{})
        << outputs();
    ASSERT_TRUE(typeCommand(*window,
        "clear; a=OK; codex exec --skip-git-repo-check hello </dev/null >~/out/codex 2>&1; "
        "grep -q 'Not logged in' ~/out/codex && echo CODEX-RAN-$a; "
        "gemini -p hello </dev/null >~/out/gemini 2>&1; grep -q 'Auth method' ~/out/gemini && echo GEMINI-RAN-$a"));
    EXPECT_EQ(readAll(agentLines(*window), {"CODEX-RAN-OK", "GEMINI-RAN-OK"}, "codex-gemini", 240s),
              std::vector<std::string>{})
        << outputs();
    EXPECT_EQ(app->stop(), 0);
    // With its shells gone the sandbox's container ends and its keeper carries what it kept apart,
    // holding the file `running` of the sandbox's folder locked until it is done.
    EXPECT_TRUE(testing_support::pollUntil(
        [&] {
            std::error_code none;
            for (const auto& sandbox : fs::directory_iterator(home() / ".local/state/kessa/sandbox", none)) {
                const kessa::base::Fd running(::open((sandbox.path() / "running").c_str(), O_RDONLY | O_CLOEXEC));
                if (running.valid() && ::flock(running.get(), LOCK_EX | LOCK_NB) != 0) return false;
            }
            return true;
        },
        120s));

    // The state, in the real home.
    EXPECT_EQ(readText(home() / ".claude/.credentials.json"), testing_support::kClaudeFixtureLogin);
    const fs::path transcripts = home() / ".claude/projects" / testing_support::transcript_folder(home());
    std::error_code ec;
    EXPECT_TRUE(std::any_of(fs::directory_iterator(transcripts, ec), fs::directory_iterator{},
                            [](const fs::directory_entry& e) { return e.path().extension() == ".jsonl"; }))
        << "no transcript in " << transcripts;
    EXPECT_TRUE(fs::exists(home() / ".codex/installation_id"));
    // gemini saves its project list empty first and adds the folder while its start goes on, which
    // its exit on the missing login may cut short on a loaded machine.
    const std::string projects = readText(home() / ".gemini/projects.json");
    EXPECT_NE(projects.find("\"projects\""), std::string::npos) << projects;
    if (projects.find("\"projects\": {}") == std::string::npos) {
        EXPECT_NE(projects.find(home().string()), std::string::npos) << projects;
    }
}

}  // namespace
}  // namespace e2e
