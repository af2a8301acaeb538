// The Secret Service for real: a gnome-keyring daemon of the test's own, unlocked, on the session
// bus dbus-run-session gives this program. The consent check asks the real /usr/bin/secret-tool.
#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "controller_fixture.hpp"
#include "kessa/app/oversight/credential_dialogs.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/base/file.hpp"
#include "kessa/base/process.hpp"
#include "log_capture.hpp"
#include "oversight_loop.hpp"

namespace oversight_test {
namespace {

using namespace controller_test;
using kessa::app::oversight::Services;
using kessa::app::oversight::ToolPaths;
namespace base = kessa::base;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kToken = "sk-ant-oat01-keyring-secret";
const std::string kCredentials = R"({"claudeAiOauth":{"accessToken":")" + kToken + R"(","subscriptionType":"pro"}})";

bool secretServiceOnBus() {
    auto reply = base::run_process({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                    "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                    "string:org.freedesktop.secrets"});
    return reply && reply->out.find("boolean true") != std::string::npos;
}

class Keyring : public ControllerTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "needs a session bus: run under dbus-run-session";
        ASSERT_FALSE(secretServiceOnBus()) << "another keyring serves this bus";
        // The daemon keeps its keyrings and sockets under the test's home.
        home.set("XDG_DATA_HOME", (home.path() / "data").string());
        home.set("XDG_RUNTIME_DIR", home.path().string());
        auto started = base::spawn_process({"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"});
        ASSERT_TRUE(started) << started.error();
        daemon_ = std::move(started.value());
        // --unlock reads the password from standard input up to its end.
        ASSERT_EQ(::write(daemon_.input.get(), "test", 4), 4);
        daemon_.input.reset();
        for (int i = 0; i < 500 && !secretServiceOnBus(); ++i) std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(secretServiceOnBus()) << "the keyring daemon did not come up";
        ControllerTest::SetUp();
    }
    void TearDown() override {
        if (daemon_.pid > 0) {
            ::kill(daemon_.pid, SIGTERM);
            base::reap_child(daemon_.pid, true);
        }
    }
    std::shared_ptr<OversightServices> services() override { return services_; }

    std::shared_ptr<Services> services_ = Services::create();  // the real secret-tool, no dialogs
    base::ChildProcess daemon_;
};

TEST_F(Keyring, AStoredItemGivesConsentWithoutAskingAndAnEmptyKeyringNone) {
    testing_support::LogCapture logs;
    for (const bool stored : {false, true}) {
        if (stored) {
            base::ProcessOptions options;
            options.input = kCredentials;
            auto store = base::run_process(
                {"/usr/bin/secret-tool", "store", "--label=Claude Code", "service", "Claude Code-credentials"}, options);
            ASSERT_TRUE(store && store->success()) << (store ? store->err : store.error());
        }
        ControllerTest::SetUp();
        std::optional<bool> answer;
        bridge->requestKeychainConsent([&](bool consented) { answer = consented; });
        runLoopUntil([&] { return answer.has_value(); });
        EXPECT_EQ(answer, stored);
    }
    EXPECT_FALSE(fs::exists(home.path() / ".claude")) << "the credentials are kept nowhere";
    for (const auto& record : logs.records()) EXPECT_EQ(record.message.find(kToken), std::string::npos) << record.message;
}

TEST_F(Keyring, AHangingSecretToolIsStoppedAtItsLimitWhileTheMainLoopRuns) {
    const fs::path stub = home.path() / "secret-tool";
    testing_support::write_file(stub, "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 60\n");
    fs::permissions(stub, fs::perms::owner_all);
    ToolPaths tools;
    tools.secretTool = stub;
    services_ = Services::create(tools);
    // The window asks once the check has given up; the user answers "Not Now".
    int ticks = 0;
    std::optional<int> ticksWhenAsked;
    struct NotNow : kessa::app::oversight::CredentialDialogs {
        std::function<void()> asked;
        void askKeyringConsent(std::function<void(bool)> answer) override { asked(), answer(false); }
        void showCredentialsRefresh(std::function<void()> closed) override { closed(); }
    };
    auto dialogs = std::make_shared<NotNow>();
    dialogs->asked = [&] { ticksWhenAsked = ticks; };
    services_->installCredentialDialogs(dialogs);
    ControllerTest::SetUp();

    std::optional<bool> answer;
    auto ticker = Glib::signal_timeout().connect([&] { return ++ticks, true; }, 100);
    bridge->requestKeychainConsent([&](bool consented) { answer = consented; });
    EXPECT_FALSE(answer) << "the check does not run on the main loop";
    runLoopUntil([&] { return answer.has_value(); });
    ticker.disconnect();
    EXPECT_EQ(answer, false);
    ASSERT_TRUE(ticksWhenAsked) << "no credentials found: the window asks";
    EXPECT_GT(*ticksWhenAsked, 0) << "the main loop ran while secret-tool hung";

    // Killed at the limit: gone, or a zombie waiting for whoever adopted it.
    const auto pid = base::read_file(stub.string() + ".pid");
    ASSERT_TRUE(pid);
    const auto stat = base::read_file("/proc/" + pid->substr(0, pid->find('\n')) + "/stat");
    EXPECT_TRUE(!stat || stat->find(") Z ") != std::string::npos) << *stat;
}

}  // namespace
}  // namespace oversight_test
