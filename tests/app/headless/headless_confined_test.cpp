// Confined processes against the running application: what the sandbox keeps from them (the
// application's own files; login hooks, global git settings and an agent's settings in the
// configuration folder, whose writes stay its own) and how the application still tells them from
// its other peers on the socket. The tests run as root: every refusal here comes from
// the confinement, since file modes do not stop root.
#include <gtest/gtest.h>

#include "confined_fixture.hpp"
#include "fake_agent.hpp"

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

// The queue holds the user's prompts: a confined shell sees none of the entries and cancels none,
// and a confined queue task sees and cancels only its own; asked of any other entry, each gets the
// answers an unknown entry gets. Submitting stays refused to both.
TEST_F(HeadlessConfined, AConfinedPeerSeesAndCancelsOnlyTheTaskItRunsIn) {
    using Json = kessa::base::json::Json;
    // The client where ~/kessa, the folder of the plans, does not need to be.
    const fs::path kessaClient = h / "kessa-client";
    fs::rename(client, kessaClient);
    // The first task waits for the other's id, given in its own folder (a name made in the home
    // while it runs, looked for before, would show only at its next start), then asks about both,
    // each answer in a file of its own; the other ends at once.
    testing_support::writeFakeAgent(h / ".local/bin", R"sh([ "$(cat)" = wait ] || exit 0
while [ ! -e other ]; do sleep 0.1; done
other=$(cat other)
n=0
for ask in "list" "status $other" "cancel $other" "status $KESSA_QUEUE_ENTRY_ID" "submit $PWD/other"; do
  n=$((n + 1)); "$HOME/kessa-client" --socket "$KESSA_SOCKET_PATH" queue $ask > "asked-$n" 2>&1
done
exit 0)sh");
    ServeProcess app(KESSA_APP_HEADLESS, h, {"--tick-ms", "100"});
    socket = app.socket();
    ASSERT_FALSE(socket.empty());
    ASSERT_EQ(kessa(h, socket, {"sandbox", "enable"}).code, 0);  // the tasks run confined too
    auto submit = [&](const std::string& prompt) {
        testing_support::write_file(h / "prompt.md", prompt);
        return submittedId(kessa(h, socket, {"queue", "submit", (h / "prompt.md").string()}));
    };
    auto status = [&](const std::string& id) {
        const Ran r = kessa(h, socket, {"queue", "status", id});
        return r.code == 0 ? Json::parse(r.out).at("status").get<std::string>() : r.err;
    };
    const std::string first = submit("wait");
    ASSERT_TRUE(waitFor([&] { return status(first) == "running"; }));
    const std::string other = submit("other");
    ASSERT_EQ(status(other), "queued");

    const std::string notFound = "Error -32602: Entry not found\n";
    const std::string noneCancelled = "{\n  \"cancelled\": false\n}\n";
    const std::string refused = "Error -32603: Not permitted from a sandboxed process\n";
    const Ran pane = confined("for ask in list 'status " + other + "' 'cancel " + other + "' 'submit " +
                              (h / "prompt.md").string() + "'; do " + kessaClient.string() + " --socket " + socket +
                              " queue $ask 2>&1; echo --; done\n");
    EXPECT_EQ(pane.out, "{\n  \"entries\": []\n}\n--\n" + notFound + "--\n" + noneCancelled + "--\n" + refused + "--\n")
        << pane.err;
    EXPECT_EQ(status(other), "queued");

    testing_support::write_file(h / "kessa-tasks" / first / "other", other);
    EXPECT_TRUE(waitFor([&] { return status(first) == "completed"; })) << status(first);
    EXPECT_TRUE(waitFor([&] { return status(other) == "completed"; })) << status(other);
    const auto asked = [&](int n) { return readText(h / "kessa-tasks" / first / ("asked-" + std::to_string(n))); };
    const Json own = {{"id", first}, {"status", "running"}, {"content_preview", "wait"}};
    EXPECT_EQ(Json::parse(asked(1), nullptr, false), (Json{{"entries", Json::array({own})}})) << asked(1);
    EXPECT_EQ(asked(2), notFound);
    EXPECT_EQ(asked(3), noneCancelled);
    EXPECT_EQ(Json::parse(asked(4), nullptr, false), own) << asked(4);
    EXPECT_EQ(asked(5), refused);
    EXPECT_EQ(app.stop(), 0);
}

}  // namespace
}  // namespace headless_test
