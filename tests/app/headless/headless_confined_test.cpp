// Confined processes against the running application: what the sandbox keeps from them (the
// application's own files; login hooks, global git settings and an agent's settings in the
// configuration folder, whose writes stay its own) and how the application still tells them from
// its other peers on the socket. The tests run as root: every refusal here comes from
// the confinement, since file modes do not stop root.
#include <gtest/gtest.h>

#include "confined_fixture.hpp"

namespace headless_test {
namespace {
using namespace std::chrono_literals;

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
    socket = again.socket();
    auto attempt = [](const std::string& command, const std::string& refused) {
        return command + " 2>/dev/null || echo " + refused + "\n";
    };
    const Ran r = confined(attempt("echo '{}' > " + (state / "session.json").string(), "no-session") +
                           attempt("echo forged >> " + (state / "audit/audit-2099-01-01.jsonl").string(), "no-audit") +
                           attempt("echo Exec=x >> " + (h / ".config/autostart/agent.desktop").string(), "no-autostart") +
                           attempt("echo '[filter]' >> " + (h / ".config/git/config").string(), "no-git") +
                           attempt("echo '{\"a\":1}' > " + (h / ".config/claude/settings.json").string(), "no-agent") +
                           client.string() + " --socket " + again.socket() + " ping\n");
    EXPECT_EQ(r.out, "no-session\nno-audit\npong\n") << r.err;
    ASSERT_EQ(again.stop(), 0);

    EXPECT_EQ(readText(h / ".config/autostart/agent.desktop"), "[Desktop Entry]\n");
    EXPECT_EQ(readText(h / ".config/git/config"), "[user]\n\tname = me\n");
    EXPECT_EQ(readText(h / ".config/claude/settings.json"), "{}\n");  // written inside, kept apart
    EXPECT_FALSE(fs::exists(state / "audit/audit-2099-01-01.jsonl"));
    EXPECT_NE(readText(state / "session.json").find("\"sandbox\""), std::string::npos);
}

// The application itself under no_new_privs (as under systemd, Flatpak or a container): a daemon
// that a confined shell leaves behind, reparented away from it, still counts as confined.
TEST_F(HeadlessConfined, ADaemonLeftByAConfinedShellCannotSwitchTheSandboxOff) {
    ServeProcess app("/usr/bin/setpriv", h, {"--no-new-privs", KESSA_APP_HEADLESS});
    ASSERT_FALSE(app.socket().empty());
    ASSERT_EQ(kessa(h, app.socket(), {"sandbox", "enable"}).code, 0);
    socket = app.socket();
    const fs::path out = root / "daemon.out";
    // The container ends everything in it when its shell ends: the shell stays (at most 20 s) until
    // the daemon, reparented away from it, has its answer.
    const Ran r = confined("(setsid sh -c '" + client.string() + " --socket " + app.socket() +
                           " sandbox disable > daemon.out 2>&1; echo $? >> daemon.out' &)\n"
                           "for i in $(seq 100); do [ \"$(wc -l < daemon.out 2>/dev/null)\" -ge 2 ] && break; sleep 0.2; done\n"
                           "exit 0");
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
