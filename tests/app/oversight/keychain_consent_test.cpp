// Consent to read the agent's credentials and the notice that they stopped working: the check
// on a worker with a stand-in secret-tool given by path, and the shell's dialogs as the
// interface the oversight library asks through.
#include <utility>

#include <gtest/gtest.h>

#include "services_fixture.hpp"
#include "fake_secret_tool.hpp"
#include "kessa/app/oversight/credential_dialogs.hpp"
#include "kessa/app/oversight/services.hpp"
#include "kessa/base/file.hpp"
#include "oversight_loop.hpp"

namespace oversight_test {
namespace {

using namespace controller_test;
using kessa::app::oversight::CredentialDialogs;
using kessa::app::oversight::Services;
using kessa::app::oversight::ToolPaths;
namespace fs = std::filesystem;

const std::string kCredentials = R"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-secret"}})";

// The dialogs as the user sees them: each question stays open until the test answers it.
class OpenDialogs : public CredentialDialogs {
public:
    void askKeyringConsent(std::function<void(bool allowed)> answer) override {
        ++consentAsked;
        pendingConsent = std::move(answer);
    }
    void showCredentialsRefresh(std::function<void()> closed) override {
        ++refreshShown;
        pendingRefresh = std::move(closed);
    }
    int consentAsked = 0, refreshShown = 0;
    std::function<void(bool)> pendingConsent;
    std::function<void()> pendingRefresh;
};

// What the secret-tool at "<home>/bin/secret-tool" finds: nothing (no tool), the item, no item,
// or the item in a locked keyring; each run is counted.
enum class Tool { absent, finds, findsNothing, findsLocked };
enum class File { absent, present };

class KeychainConsent : public ServicesTest {
protected:
    void arrange(File file, Tool tool, bool withDialogs) {
        fs::remove_all(home.path() / ".claude");
        fs::remove_all(home.path() / "bin");
        if (file == File::present) testing_support::write_file(home.path() / ".claude/.credentials.json", kCredentials);
        tool_.reset();
        if (tool != Tool::absent) {
            tool_.emplace(secretTool());
            if (tool == Tool::finds || tool == Tool::findsLocked) tool_->store(kCredentials);
            if (tool == Tool::findsLocked) tool_->lock(true);
        }
        dialogs = withDialogs ? std::make_shared<OpenDialogs>() : nullptr;
        ServicesTest::SetUp();
        services->installCredentialDialogs(dialogs);
    }
    ServicesParts servicesParts() override {
        return {.tools = ToolPaths{.curl = home.path() / "bin/curl", .secretTool = secretTool()}};
    }
    fs::path secretTool() const { return home.path() / "bin/secret-tool"; }
    std::size_t toolRuns() const { return tool_ ? tool_->runs() : 0; }
    // Asks for consent; the answer once the main loop has delivered it, none while the dialog asks.
    std::optional<bool> ask() {
        std::optional<bool> answer;
        services->requestKeychainConsent([&](bool consented) { answer = consented; });
        answeredAtOnce = answer.has_value();
        if (!answer) runLoopUntil([&] { return answer.has_value() || (dialogs && dialogs->pendingConsent); });
        return answer;
    }
    // One plan-limits refresh, waited for.
    void refresh() {
        bool done = false;
        services->refreshTokenLimitsAsync([&] { done = true; });
        runLoopUntil(done);
    }

    std::shared_ptr<OpenDialogs> dialogs;
    std::optional<testing_support::FakeSecretTool> tool_;
    bool answeredAtOnce = false;
};

TEST_F(KeychainConsent, FoundCredentialsConsentSilentlyAndOnlyThey) {
    struct Case {
        File file;
        Tool tool;
        bool withDialogs;
        std::optional<bool> answer;  // none: the dialog is asking
        std::size_t toolRuns;
        bool atOnce;
    };
    const Case cases[] = {
        {File::present, Tool::finds, true, true, 0, false},  // the file first; the tool is not asked
        {File::absent, Tool::finds, true, true, 1, false},
        {File::absent, Tool::findsNothing, false, false, 1, false},  // headless: no dialog, no consent
        {File::absent, Tool::findsNothing, true, std::nullopt, 1, false},
        {File::absent, Tool::absent, true, false, 0, true},  // nothing a consent could unlock
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(&c - cases));
        arrange(c.file, c.tool, c.withDialogs);
        EXPECT_EQ(ask(), c.answer);
        EXPECT_EQ(answeredAtOnce, c.atOnce);
        EXPECT_EQ(toolRuns(), c.toolRuns);
        if (dialogs) {
            EXPECT_EQ(dialogs->consentAsked, c.answer.has_value() ? 0 : 1);
        }
        // Asked again once consented: true at once, nothing runs.
        if (c.answer == true) {
            EXPECT_EQ(ask(), true);
            EXPECT_TRUE(answeredAtOnce);
            EXPECT_EQ(toolRuns(), c.toolRuns);
        }
    }
}

TEST_F(KeychainConsent, TheDialogsAnswerIsRecordedForEveryoneWaiting) {
    for (const bool allowed : {false, true}) {
        arrange(File::absent, Tool::findsNothing, true);
        {
            // A refresh found credentials nowhere, the keyring asked too.
            refresh();
            ASSERT_TRUE(services->planLimits().keychainFailed());
            tool_->forgetRuns();
            std::vector<bool> answers;
            services->requestKeychainConsent([&](bool consented) { answers.push_back(consented); });
            services->requestKeychainConsent([&](bool consented) { answers.push_back(consented); });
            runLoopUntil([&] { return static_cast<bool>(dialogs->pendingConsent); });
            EXPECT_TRUE(answers.empty());
            dialogs->pendingConsent(allowed);
            EXPECT_EQ(answers, (std::vector<bool>{allowed, allowed}));
            EXPECT_EQ(dialogs->consentAsked, 1);
            EXPECT_EQ(toolRuns(), 1u);
            EXPECT_EQ(services->planLimits().keychainFailed(), !allowed);
            EXPECT_EQ(tickAndRead().planName, "Unknown");
        }
    }
}

// Before the user's answer the keyring is only read as it stands: an item in a locked keyring
// counts as not found, and nothing asks to unlock it. "Allow" is what the unlock waits for: the
// next limits lookup reads the item, unlocking the keyring (the desktop asks for its password).
TEST_F(KeychainConsent, ALockedKeyringIsUnlockedOnlyAfterAllow) {
    for (const bool userUnlocks : {true, false}) {
        SCOPED_TRACE(userUnlocks ? "the user types the password" : "the user does not");
        arrange(File::absent, Tool::findsLocked, true);
        tool_->lock(userUnlocks);
        std::optional<bool> answer;
        services->requestKeychainConsent([&](bool consented) { answer = consented; });
        runLoopUntil([&] { return static_cast<bool>(dialogs->pendingConsent); });  // found nothing: the dialog asks
        EXPECT_EQ(tool_->runs("search"), 1u);
        EXPECT_EQ(tool_->runs("lookup"), 0u);
        EXPECT_EQ(tool_->unlockPrompts(), 0u);
        EXPECT_TRUE(tool_->locked());

        std::exchange(dialogs->pendingConsent, nullptr)(true);  // "Allow Keyring Access"
        EXPECT_EQ(answer, true);
        EXPECT_EQ(tool_->unlockPrompts(), 0u) << "the consent itself reads nothing";
        refresh();
        EXPECT_EQ(tool_->unlockPrompts(), 1u);
        EXPECT_EQ(tool_->locked(), !userUnlocks);
        EXPECT_EQ(services->planLimits().keychainFailed(), !userUnlocks);
        // The credentials name no subscription: "Pro" once read (no curl: without figures).
        EXPECT_EQ(tickAndRead().planName, userUnlocks ? "Pro" : "Unknown");
        // Refused once, the unlock is not asked for again in this run.
        refresh();
        EXPECT_EQ(tool_->unlockPrompts(), 1u);
    }
}

TEST_F(KeychainConsent, NotNowHoldsForTheRestOfTheRun) {
    arrange(File::absent, Tool::findsNothing, true);
    std::optional<bool> first;
    services->requestKeychainConsent([&](bool consented) { first = consented; });
    runLoopUntil([&] { return static_cast<bool>(dialogs->pendingConsent); });
    std::exchange(dialogs->pendingConsent, nullptr)(false);  // "Not Now"
    EXPECT_EQ(first, false);
    // Every later request (the token panel's reloads) answers without the window.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(ask(), false);
    EXPECT_EQ(dialogs->consentAsked, 1);
    EXPECT_EQ(tickAndRead().planName, "Unknown");
    // Credentials that turn up later still count, without a question.
    testing_support::write_file(home.path() / ".claude/.credentials.json", kCredentials);
    EXPECT_EQ(ask(), true);
    EXPECT_EQ(dialogs->consentAsked, 1);
    // The next run asks again.
    arrange(File::absent, Tool::findsNothing, true);
    services->requestKeychainConsent(nullptr);
    runLoopUntil([&] { return static_cast<bool>(dialogs->pendingConsent); });
    EXPECT_EQ(dialogs->consentAsked, 1);
}

TEST_F(KeychainConsent, TheRefreshNoticeWithdrawsConsentAndEmptiesTheCacheOnceClosed) {
    for (const bool withDialogs : {true, false}) {
        arrange(File::present, Tool::absent, withDialogs);
        {
            EXPECT_EQ(ask(), true);
            // The vendor refuses the credentials twice: the plan they name is cached, and they are stale.
            testing_support::write_file(home.path() / "bin/curl",
                                        "#!/bin/sh\ncat > /dev/null\nprintf '{\"error\":{\"type\":\"authentication_error\"}}'\n");
            fs::permissions(home.path() / "bin/curl", fs::perms::owner_all);
            refresh();
            refresh();
            ASSERT_EQ(services->planLimits().authFailures(), 2);
            ASSERT_TRUE(services->planLimits().credentialsStale());
            const kessa::app::controller::TokenLimitsDTO pro{"Pro", true, "dollar", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
            ASSERT_EQ(services->planLimits().cached(), pro);
            calls->clear();

            int closed = 0;
            services->promptCredentialsRefresh([&] { ++closed; });
            services->promptCredentialsRefresh([&] { ++closed; });
            if (withDialogs) {
                EXPECT_EQ(dialogs->refreshShown, 1) << "one notice at a time";
                EXPECT_EQ(closed, 0);
                EXPECT_EQ(services->planLimits().cached(), pro) << "nothing changes while it is open";
                dialogs->pendingRefresh();
            }
            EXPECT_EQ(closed, 2);
            EXPECT_FALSE(services->planLimits().cached());
            EXPECT_EQ(services->planLimits().authFailures(), 0);
            EXPECT_TRUE(services->planLimits().credentialsStale()) << "until a fetch succeeds";
            EXPECT_EQ(tickAndRead().planName, "Unknown") << "consent is withdrawn";
            EXPECT_TRUE(calls->empty()) << "nothing reported, so nothing asks again at once";
        }
    }
}

}  // namespace
}  // namespace oversight_test
