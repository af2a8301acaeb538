// The delegate's start-up checks that need no window of their own: version comparison, the
// configuration file's lines and its poll, and the update check against a fake curl.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <glibmm/main.h>

#include "fake_curl.hpp"
#include "kessa/app/shell/app_delegate.hpp"
#include "kessa/app/shell/config_watcher.hpp"
#include "kessa/app/shell/version_utils.hpp"
#include "shell_test.hpp"
#include "stderr_capture.hpp"

namespace shell_test {
namespace {

namespace fs = std::filesystem;
using kessa::app::shell::AppDelegate;
using kessa::app::shell::ConfigWatcher;
using Settings = std::vector<std::pair<std::string, std::string>>;
using testing_support::ui::runUntil;
using namespace std::chrono_literals;

TEST(VersionUtils, NewerVersions) {
    struct Case {
        const char *candidate, *reference;
        bool newer;
    };
    const Case cases[] = {
        {"0.2.0", "0.1.9", true},
        {"v1.2", "1.2.0", false},
        {"0.1.0", "0.1.0-beta.21", true},
        {"0.1.0-beta.21", "0.1.0", false},
        {"0.1.0-beta.22", "0.1.0-beta.21", false},
        {"1.10", "1.9", true},
        {"1.2.x", "1.2", false},  // the unparsable piece is skipped, not read as 0 in its place
        {"1.2.x.3", "1.2.2", true},
        {"2.0", "1.99.99", true},
        {"V1.2", "1.3", true},   // "V1" is no number: the candidate reads as 2
        {"V1.2", "2.1", false},
        {"+1", "1.0", false},
        {"+1", "0.9", true},
        {"1.99999999999999999999.5", "1.5", false},  // the piece that does not fit is skipped
        {"1.9223372036854775807", "1.9223372036854775806", true},
        {"1.0.0", "1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kessa::app::shell::VersionUtils::isVersion(c.candidate, c.reference), c.newer)
            << c.candidate << " against " << c.reference;
}

TEST(ConfigLines, Table) {
    struct Case {
        std::string text;
        Settings settings;
    };
    const Case cases[] = {
        {"font-size = 16", {{"font-size", "16"}}},
        {"  theme=dark  ", {{"theme", "dark"}}},
        {"url=a=b", {{"url", "a=b"}}},
        {"key=", {}},
        {"=value", {}},
        {"  = =x", {{"", "x"}}},
        {"# font-size = 20", {}},
        {"font-size = 16 # large", {{"font-size", "16 # large"}}},
        {"a=1\r\nb=2\r\n", {{"a", "1"}, {"b", "2"}}},
        {"a=1\u2028b=2\u2029c=3\u0085d=4\ve=5\ff=6\rg=7", {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}, {"f", "6"}, {"g", "7"}}},
        {"\u00a0\tkey\u3000=\u2003value\u202f", {{"key", "value"}}},
        {"a = 1\n\n\n#b=2\na = 3", {{"a", "1"}, {"a", "3"}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(kessa::app::shell::parseConfigLines(c.text), c.settings) << c.text;
}

class ConfigWatcherTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        file = home() / "watched" / "config";
        fs::remove_all(file.parent_path());
        testing_support::write_file(file, "font-size = 12\n");
        watcher.emplace(file);
        bridge->signalConfigChanged().connect([this](const auto&) { ++reports; });
    }
    // Writes the file with a modification time one second after the last one.
    void rewrite(const std::string& text) {
        const auto before = fs::last_write_time(file);
        testing_support::write_file(file, text);
        fs::last_write_time(file, before + std::chrono::seconds(1));
    }
    // A poll that finds a change: its read is applied on the loop with one announcement.
    void checkAndWait() {
        const int before = reports;
        watcher->checkConfigFileChanged(*bridge);
        ASSERT_TRUE(runUntil([&] { return reports > before; }));
    }
    std::optional<std::string> value(const std::string& key) const {
        const auto& store = bridge->configStore();
        const auto found = store.find(key);
        return found == store.end() ? std::nullopt : std::optional(found->second);
    }

    fs::path file;
    std::optional<ConfigWatcher> watcher;
    int reports = 0;
};

TEST_F(ConfigWatcherTest, OneAnnouncementPerChangeOnlyKnownKeysAndRemovedLinesKeepTheirKeys) {
    watcher->checkConfigFileChanged(*bridge);  // the first check only notes the time
    EXPECT_NE(value("font-size"), "12");
    EXPECT_EQ(reports, 0);

    rewrite("font-size = 18\nqueue-mode = manual\n# comment\nbad line\ntheme = dark\n");
    checkAndWait();
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(value("font-size"), "18");
    EXPECT_EQ(value("queue-mode"), "manual");
    EXPECT_EQ(value("theme"), std::nullopt) << "a key the application does not read is not kept";
    watcher->checkConfigFileChanged(*bridge);  // unchanged time: nothing, no read started
    while (Glib::MainContext::get_default()->iteration(false)) {}
    EXPECT_EQ(reports, 1);

    // Fifty lines changing three keys, the same values again and unknown keys: one
    // reconfiguration; the key the file no longer holds stays.
    std::string fifty;
    for (int i = 0; i < 47; ++i) fifty += "unknown-" + std::to_string(i) + " = x\n";
    fifty += "font-size = 20\nconfirm-close = false\nscrollback-limit = 2000\n";
    rewrite(fifty);
    reports = 0;
    checkAndWait();
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(value("font-size"), "20");
    EXPECT_EQ(value("scrollback-limit"), "2000");
    EXPECT_EQ(value("queue-mode"), "manual");
    EXPECT_EQ(bridge->configStore().count("unknown-3"), 0u);
}

TEST_F(ConfigWatcherTest, AHundredThousandLinesAreOneChangeWithTheLastValueOfEachKey) {
    watcher->checkConfigFileChanged(*bridge);
    std::string text;
    for (int i = 0; i < 100'000; ++i)
        text += i % 2 ? "font-size=" + std::to_string(10 + i % 7) + "\n" : "x=y\n";
    text += "font-size = 17\n";
    ASSERT_LT(text.size(), std::size_t{1} << 20);
    rewrite(text);
    checkAndWait();
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(value("font-size"), "17");
    EXPECT_EQ(bridge->configStore().count("x"), 0u);
}

TEST_F(ConfigWatcherTest, AFileThatCannotBeReadAppliesNothing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
        {"2 MiB", [](const fs::path& p) { testing_support::write_file(p, "font-size = 30\n" + std::string(2 << 20, '#')); },
         "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge->setConfigValue("font-size", "12");
        watcher.emplace(file);
        watcher->checkConfigFileChanged(*bridge);
        const auto before = fs::last_write_time(file);
        fs::remove(file);
        c.make(file);
        fs::last_write_time(file, before + std::chrono::seconds(1));
        const std::string err = testing_support::stderrOf([&] { checkAndWait(); });
        EXPECT_NE(err.find("kessa: cannot read config file " + file.string() + ": " + c.reason + "\n"), std::string::npos)
            << err;
        EXPECT_EQ(value("font-size"), "12");
        fs::remove(file);
        testing_support::write_file(file, "font-size = 12\n");
    }
}

class UpdateCheckTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        delegate = AppDelegate::create();
        delegate->attachWindow(controller);
        delegate->updateSource = {"https://updates.example/version.json", "", "linux"};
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
};

TEST_F(UpdateCheckTest, TheAnswerDecidesTheAlertOrTheLogLine) {
    struct Case {
        const char* curl;
        const char* logLine;
        bool alert;
    };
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
        testing_support::StderrCapture err;
        delegate->checkForUpdates();
        ASSERT_TRUE(runUntil([&] { return err.text().find(c.logLine) != std::string::npos; }, 20s)) << err.text();
        // The alert, when there is one, is asked for as the log line is written.
        if (c.alert) {
            EXPECT_EQ(alerts, std::vector<std::string>{"Update Available|A new version of kessa is available.\n\n"
                                                       "Current version: 0.1.0-beta.21\nLatest version: 9.9.9"});
        } else {
            EXPECT_TRUE(alerts.empty());
        }
        EXPECT_EQ(curl.argv(), "-sS\n--proto\n=https\n--max-time\n30\nhttps://updates.example/version.json\n");
    }
}

TEST_F(UpdateCheckTest, NoAddressNoCheck) {
    testing_support::TempHome fakeHome;
    testing_support::FakeCurl curl(fakeHome, "echo '{\"linux\":\"9.9.9\"}'");
    delegate->updateSource.url.clear();
    delegate->checkForUpdates();
    runUntil([] { return false; }, 200ms);
    EXPECT_FALSE(fs::exists(fakeHome.path() / "bin" / "argv"));
    EXPECT_TRUE(alerts.empty());
}

}  // namespace
}  // namespace shell_test
