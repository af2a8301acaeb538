// The delegate's update check against a fake curl: the alert or the log line its answer decides.
#include <gtest/gtest.h>

#include "fake_curl.hpp"
#include "kessa/app/shell/app_delegate.hpp"
#include "shell_test.hpp"
#include "stderr_capture.hpp"
#include "verbose_logs.hpp"

namespace shell_test {
namespace {

namespace fs = std::filesystem;
using kessa::app::shell::AppDelegate;
using testing_support::ui::runUntil;
using namespace std::chrono_literals;

class UpdateCheckTest : public ShellTest {
protected:
    // The base set-up comes first because it makes the controller that the delegate is attached
    // to. The third part of the update source, "linux", is the key whose version is read from the
    // reply.
    void SetUp() override {
        ShellTest::SetUp();
        delegate = AppDelegate::create();
        delegate->attachWindow(controller);
        delegate->setUpdateSource({"https://updates.example/version.json", "", "linux"});
        // The hook answers "Later" in the user's place and records the texts. It captures this
        // fixture, and the base tear-down clears it while `alerts` still exists.
        kessa::app::views::setAlertHook([this](const kessa::app::views::AlertSpec& spec) {
            alerts.push_back(spec.message + "|" + spec.informativeText);
            return std::optional<kessa::app::views::AlertHookAnswer>({"Later", std::nullopt});
        });
    }
    void TearDown() override {
        delegate.reset();
        ShellTest::TearDown();
    }
    std::shared_ptr<AppDelegate> delegate;
    std::vector<std::string> alerts;

private:
    // What these checks find is logged as info lines, which the tests read.
    const testing_support::VerboseLogs verbose_;
};

TEST_F(UpdateCheckTest, TheAnswerDecidesTheAlertOrTheLogLine) {
    struct Case {
        const char* curl;
        const char* logLine;
        bool alert;
    };
    // Each `curl` is the shell body the fake runs. A version that is a number, a missing "linux"
    // key and empty output all end as the same parse failure; a non-zero exit logs what curl wrote
    // to stderr instead.
    const Case cases[] = {
        {"echo '{\"linux\":\"9.9.9\",\"macos\":\"9.9.9\"}'", "kessa: current version 0.1.0-beta.21, latest linux version 9.9.9\n", true},
        {"echo '{\"linux\":\"0.1.0-beta.21\"}'", "kessa: current version 0.1.0-beta.21, latest linux version 0.1.0-beta.21\n", false},
        {"echo '{\"linux\":1}'", "kessa: update check failed: could not parse version.json\n", false},
        {"echo '{\"macos\":\"9.9.9\"}'", "kessa: update check failed: could not parse version.json\n", false},
        {"true", "kessa: update check failed: could not parse version.json\n", false},
        {"echo 'curl: (7) Failed to connect' >&2; exit 7", "kessa: update check failed: curl: (7) Failed to connect\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.curl);
        testing_support::TempHome fakeHome;
        testing_support::FakeCurl curl(fakeHome, c.curl);
        alerts.clear();
        // Capturing starts before the check, so that its log line cannot be missed.
        testing_support::StderrCapture err;
        delegate->checkForUpdates();
        // The answer arrives later through the main loop, so the test polls for the line and
        // allows other output around it.
        ASSERT_TRUE(runUntil([&] { return err.text().find(c.logLine) != std::string::npos; }, 20s)) << err.text();
        // The alert, when there is one, is asked for as the log line is written.
        if (c.alert) {
            EXPECT_EQ(alerts, std::vector<std::string>{"Update Available|A new version of kessa is available.\n\n"
                                                       "Current version: 0.1.0-beta.21\nLatest version: 9.9.9"});
        } else {
            EXPECT_TRUE(alerts.empty());
        }
        // One argument per line. -sS hides the progress meter but keeps error messages, which the
        // exit 7 row needs for its log line; "=https" permits no other protocol.
        EXPECT_EQ(curl.argv(), "-sS\n--proto\n=https\n--max-time\n30\nhttps://updates.example/version.json\n");
    }
}

TEST_F(UpdateCheckTest, NoAddressNoCheck) {
    testing_support::TempHome fakeHome;
    testing_support::FakeCurl curl(fakeHome, "echo '{\"linux\":\"9.9.9\"}'");
    // This replaces the address given in set-up. The fake would still offer 9.9.9, so a check that
    // ran would raise an alert.
    delegate->setUpdateSource({"", "", "linux"});
    delegate->checkForUpdates();
    // The condition never holds, so the loop runs for the full 200 ms, giving an unwanted curl
    // time to leave its argv file.
    runUntil([] { return false; }, 200ms);
    EXPECT_FALSE(fs::exists(fakeHome.path() / "bin" / "argv"));
    EXPECT_TRUE(alerts.empty());
}

}  // namespace
}  // namespace shell_test
