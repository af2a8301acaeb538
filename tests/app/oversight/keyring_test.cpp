// The Secret Service for real: a gnome-keyring daemon of the test's own, unlocked, on the session
// bus dbus-run-session gives this program. The consent check asks the real /usr/bin/secret-tool.
// The desktop's prompter (which asks the user for a keyring's password) is the test's: it counts
// what asks it and refuses, as a user who cancels would.
#include <atomic>
#include <csignal>
#include <thread>

#include <gio/gio.h>

#include <gtest/gtest.h>

#include "services_fixture.hpp"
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

// Holds the bus names of the desktop's prompters and counts the method calls made to them; having
// no object to answer with, its connection replies to each with an error.
class PromptWatch {
public:
    PromptWatch() {
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!connection_) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        filter_ = g_dbus_connection_add_filter(connection_, &PromptWatch::filter, &calls_, nullptr);
        for (const char* name : {"org.gnome.keyring.SystemPrompter", "org.gnome.keyring.PrivatePrompter"}) {
            GVariant* reply = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
            if (!reply) {
                ADD_FAILURE() << name << ": " << error->message;
                g_clear_error(&error);
                continue;
            }
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
            EXPECT_EQ(result, 1u) << name << " is someone else's";  // the primary owner
        }
    }
    ~PromptWatch() {
        if (!connection_) return;
        g_dbus_connection_remove_filter(connection_, filter_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    int calls() const { return calls_.load(); }

private:
    static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer calls) {
        const char* destination = g_dbus_message_get_destination(message);
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL && destination &&
            std::string_view(destination).starts_with("org.gnome.keyring"))
            ++*static_cast<std::atomic<int>*>(calls);
        return message;
    }

    GDBusConnection* connection_ = nullptr;
    guint filter_ = 0;
    std::atomic<int> calls_{0};
};

// The dialogs as the user meets them: the consent question waits for the test's answer.
struct AskingDialogs : kessa::app::oversight::CredentialDialogs {
    void askKeyringConsent(std::function<void(bool)> answer) override { pending = std::move(answer); }
    void showCredentialsRefresh(std::function<void()> closed) override { closed(); }
    std::function<void(bool)> pending;
};

class Keyring : public ServicesTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::getenv("DBUS_SESSION_BUS_ADDRESS")) << "needs a session bus: run under dbus-run-session";
        ASSERT_FALSE(secretServiceOnBus()) << "another keyring serves this bus";
        prompter_.emplace();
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
        ServicesTest::SetUp();
    }
    void TearDown() override {
        if (daemon_.pid > 0) {
            ::kill(daemon_.pid, SIGTERM);
            base::reap_child(daemon_.pid, true);
        }
        prompter_.reset();
    }
    static void storeCredentials() {
        base::ProcessOptions options;
        options.input = kCredentials;
        auto store = base::run_process(
            {"/usr/bin/secret-tool", "store", "--label=Claude Code", "service", "Claude Code-credentials"}, options);
        ASSERT_TRUE(store && store->success()) << (store ? store->err : store.error());
    }
    // Locks the keyring that holds the item (the login keyring the daemon made), as the desktop
    // does when the session locks.
    static void lockKeyring() {
        auto locked = base::run_process({"gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", "--object-path",
                                         "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
                                         "['/org/freedesktop/secrets/collection/login']"});
        ASSERT_TRUE(locked && locked->success()) << (locked ? locked->err : locked.error());
        // Read as it stands, the item shows without its secret now.
        auto search = base::run_process({"/usr/bin/secret-tool", "search", "service", "Claude Code-credentials"});
        ASSERT_TRUE(search && search->success());
        ASSERT_NE(search->out.find("label = Claude Code"), std::string::npos) << search->out;
        ASSERT_EQ(search->out.find("secret = "), std::string::npos) << "still unlocked";
    }
    ServicesParts servicesParts() override { return {.tools = tools_}; }
    void madeBridge() override {
        ServicesTest::madeBridge();
        services->installCredentialDialogs(dialogs_);
    }

    ToolPaths tools_;  // the real secret-tool
    std::shared_ptr<kessa::app::oversight::CredentialDialogs> dialogs_;  // none by default
    base::ChildProcess daemon_;
    std::optional<PromptWatch> prompter_;
};

TEST_F(Keyring, AStoredItemGivesConsentWithoutAskingAndAnEmptyKeyringNone) {
    testing_support::LogCapture logs;
    for (const bool stored : {false, true}) {
        if (stored) storeCredentials();
        ServicesTest::SetUp();
        std::optional<bool> answer;
        services->requestKeychainConsent([&](bool consented) { answer = consented; });
        runLoopUntil([&] { return answer.has_value(); });
        EXPECT_EQ(answer, stored);
    }
    EXPECT_FALSE(fs::exists(home.path() / ".claude")) << "the credentials are kept nowhere";
    for (const auto& record : logs.records()) EXPECT_EQ(record.message.find(kToken), std::string::npos) << record.message;
    EXPECT_EQ(prompter_->calls(), 0) << "an unlocked keyring asks the user nothing";
}

// Before consent the item of a locked keyring is not found, and nobody is asked to unlock it: the
// consent window asks. "Allow" lets the next limits lookup read the item, which asks the desktop
// to unlock the keyring; here the user cancels that, so nothing is read and the read is not
// tried again in this run.
TEST_F(Keyring, ALockedKeyringIsUnlockedOnlyForTheReadTheUserAllowed) {
    storeCredentials();
    lockKeyring();
    auto dialogs = std::make_shared<AskingDialogs>();
    dialogs_ = dialogs;
    ServicesTest::SetUp();

    std::optional<bool> answer;
    services->requestKeychainConsent([&](bool consented) { answer = consented; });
    runLoopUntil([&] { return static_cast<bool>(dialogs->pending); });
    EXPECT_EQ(prompter_->calls(), 0) << "asked to unlock before the user allowed it";
    std::exchange(dialogs->pending, nullptr)(true);
    EXPECT_EQ(answer, true);
    EXPECT_EQ(prompter_->calls(), 0);

    bool refreshed = false;
    services->refreshTokenLimitsAsync([&] { refreshed = true; });
    runLoopUntil(refreshed);
    EXPECT_GT(prompter_->calls(), 0) << "the read after Allow asks the desktop to unlock the keyring";
    EXPECT_TRUE(services->planLimits().keychainFailed()) << "the unlock was cancelled";
    EXPECT_EQ(tickAndRead().planName, "Unknown");
    const int asked = prompter_->calls();
    refreshed = false;
    services->refreshTokenLimitsAsync([&] { refreshed = true; });
    runLoopUntil(refreshed);
    EXPECT_EQ(prompter_->calls(), asked) << "not asked again in this run";
}

TEST_F(Keyring, AHangingSecretToolIsStoppedAtItsLimitWhileTheMainLoopRuns) {
    const fs::path stub = home.path() / "secret-tool";
    testing_support::write_file(stub, "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 60\n");
    fs::permissions(stub, fs::perms::owner_all);
    ToolPaths tools;
    tools.secretTool = stub;
    tools_ = tools;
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
    dialogs_ = dialogs;
    ServicesTest::SetUp();

    std::optional<bool> answer;
    auto ticker = Glib::signal_timeout().connect([&] { return ++ticks, true; }, 100);
    services->requestKeychainConsent([&](bool consented) { answer = consented; });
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
