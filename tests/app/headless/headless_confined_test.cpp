// Confined processes against the running application: what the sandbox keeps from them (the
// application's own files, login hooks, global git settings) and how the application still tells
// them from its other peers on the socket. The tests run as root: every refusal here comes from
// the confinement, since file modes do not stop root.
#include <gtest/gtest.h>

#include "headless_fixture.hpp"
#include "kessa/app/controller/sandbox_defaults.hpp"
#include "kessa/app/oversight/launch_profile.hpp"
#include "kessa/sandbox/landlock.hpp"

namespace headless_test {
namespace {
using namespace std::chrono_literals;

class HeadlessConfined : public ::testing::Test {
protected:
    void SetUp() override {
        if (kessa::sandbox::landlock_abi() < 1) GTEST_SKIP() << "this kernel offers no Landlock";
        fs::create_directories(root);
        fs::copy_file(KESSA_CLIENT, client);  // the build folder is outside every profile
    }

    // `script` run by /bin/sh in the root, confined as a shell of a sandboxed workspace rooted
    // there: the launcher with the application's launch profile of the default policy.
    Ran confined(const std::string& script) const { return confined(script, root); }
    Ran confined(const std::string& script, const fs::path& rootedAt) const {
        const auto policy = kessa::app::controller::defaultWorkspacePolicy(rootedAt.string(), h.string());
        kessa::base::ProcessOptions options;
        options.timeout = 20s;
        options.cwd = root;
        options.env = std::vector<std::string>{"HOME=" + h.string(), "PATH=/usr/bin:/bin"};
        auto r = kessa::base::run_process(
            {KESSA_SANDBOX_EXEC, "-p", kessa::app::oversight::launchProfile(policy), "--", "/bin/sh", "-c", script},
            options);
        if (!r) return {-1, "", r.error()};
        return {r->exit_code, r->out, r->err};
    }

    // Outside /tmp, which every profile makes writable; HOME of this process too, where the
    // protected folders are looked for.
    testing_support::TempHome home{"/var/tmp"};
    const fs::path h = fs::canonical(home.path());
    const fs::path root = h / "work";
    const fs::path client = h / "kessa";
};

TEST_F(HeadlessConfined, TheApplicationsStateAndLoginHooksAreOutOfReachButItsSocketIsNot) {
    const fs::path state = h / ".config/kessa";
    testing_support::write_file(h / ".config/autostart/agent.desktop", "[Desktop Entry]\n");
    testing_support::write_file(h / ".config/git/config", "[user]\n\tname = me\n");
    testing_support::write_file(h / ".config/claude/settings.json", "{}\n");
    ServeProcess app(KESSA_APP_HEADLESS, h, {});
    ASSERT_FALSE(app.socket().empty());
    ASSERT_EQ(kessa(h, app.socket(), {"sandbox", "enable"}).code, 0);
    ASSERT_EQ(app.stop(), 0);  // the session and the audit line are on disk now
    const std::string session = readText(state / "session.json");
    const auto audit = auditLines(h);
    ASSERT_FALSE(session.empty());
    ASSERT_FALSE(audit.empty());

    ServeProcess again(KESSA_APP_HEADLESS, h, {});
    ASSERT_EQ(again.socket(), (state / "run/kessa.sock").string());
    auto attempt = [](const std::string& command, const std::string& refused) {
        return command + " 2>/dev/null || echo " + refused + "\n";
    };
    const Ran r = confined(attempt("echo '{}' > " + (state / "session.json").string(), "no-session") +
                           attempt("echo forged >> " + (state / "audit/audit-2099-01-01.jsonl").string(), "no-audit") +
                           attempt("echo Exec=x >> " + (h / ".config/autostart/agent.desktop").string(), "no-autostart") +
                           attempt("echo '[filter]' >> " + (h / ".config/git/config").string(), "no-git") +
                           attempt("echo '{\"a\":1}' > " + (h / ".config/claude/settings.json").string(), "no-agent") +
                           client.string() + " --socket " + again.socket() + " ping\n");
    EXPECT_EQ(r.out, "no-session\nno-audit\nno-autostart\nno-git\npong\n") << r.err;
    ASSERT_EQ(again.stop(), 0);

    EXPECT_EQ(readText(h / ".config/autostart/agent.desktop"), "[Desktop Entry]\n");
    EXPECT_EQ(readText(h / ".config/git/config"), "[user]\n\tname = me\n");
    EXPECT_EQ(readText(h / ".config/claude/settings.json"), "{\"a\":1}\n");  // the agents' own settings stay theirs
    EXPECT_FALSE(fs::exists(state / "audit/audit-2099-01-01.jsonl"));
    EXPECT_NE(readText(state / "session.json").find("\"sandbox\""), std::string::npos);
}

// Even a policy rooted at the home folder, which makes all of it writable, leaves the start-up
// files there and the whole configuration folder read-only; the agent's own folder stays writable.
TEST_F(HeadlessConfined, StartUpFilesAndTheConfigFolderAreReadOnlyButTheAgentsFolderIsNot) {
    const char* kept[] = {".bashrc", ".profile", ".bash_profile", ".zshrc", ".config/fish/config.fish",
                          ".config/nvim/init.lua", ".config/tmux/tmux.conf", ".config/mimeapps.list",
                          ".config/user-dirs.dirs", ".config/.curlrc", ".curlrc"};
    std::string script;
    for (const char* name : kept) {
        testing_support::write_file(h / name, "original\n");
        script += "echo changed >> " + (h / name).string() + " 2>/dev/null && echo wrote " + name + "\n";
        script += "rm -f " + (h / name).string() + " 2>/dev/null; mv " + (h / name).string() + " " +
                  (h / "moved").string() + " 2>/dev/null && echo moved " + name + "\n";
    }
    for (const char* made : {".bash_login", ".zshenv", ".config/newtool/config", ".config/autostart/agent.desktop"})
        script += "mkdir -p $(dirname " + (h / made).string() + ") 2>/dev/null; echo x > " + (h / made).string() +
                  " 2>/dev/null && echo made " + made + "\n";
    for (const char* own : {".config/claude/settings.json", ".claude/state.json", "work/notes.txt"}) {
        testing_support::write_file(h / own, "theirs\n");
        script += "echo mine > " + (h / own).string() + " && echo own " + own + "\n";
    }
    const Ran r = confined(script, h);
    EXPECT_EQ(r.out, "own .config/claude/settings.json\nown .claude/state.json\nown work/notes.txt\n") << r.err;
    for (const char* name : kept) EXPECT_EQ(readText(h / name), "original\n") << name;
    EXPECT_FALSE(fs::exists(h / ".bash_login"));
    EXPECT_FALSE(fs::exists(h / ".config/newtool"));
    EXPECT_EQ(readText(h / ".config/claude/settings.json"), "mine\n");
}

// The application itself under no_new_privs (as under systemd, Flatpak or a container): a daemon
// that a confined shell leaves behind, reparented away from it, still counts as confined.
TEST_F(HeadlessConfined, ADaemonLeftByAConfinedShellCannotSwitchTheSandboxOff) {
    ServeProcess app("/usr/bin/setpriv", h, {"--no-new-privs", KESSA_APP_HEADLESS});
    ASSERT_FALSE(app.socket().empty());
    ASSERT_EQ(kessa(h, app.socket(), {"sandbox", "enable"}).code, 0);
    const fs::path out = root / "daemon.out";
    const Ran r = confined("(setsid sh -c '" + client.string() + " --socket " + app.socket() +
                           " sandbox disable > daemon.out 2>&1; echo $? >> daemon.out' &); exit 0");
    ASSERT_EQ(r.code, 0) << r.err;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    auto lines = [&] {
        const std::string text = readText(out);
        return std::count(text.begin(), text.end(), '\n');
    };
    while (lines() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(readText(out), "Error -32603: Not permitted from a sandboxed process\n1\n");
    const Ran status = kessa(h, app.socket(), {"sandbox", "status"});
    EXPECT_NE(status.out.find("\"enabled\": true"), std::string::npos) << status.out;
    ASSERT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace headless_test
