// The configuration file's poll: a change read on a worker and applied on the main loop with one
// announcement, known keys only, and files that cannot be read. No window: a bridge and the loop.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <glibmm/main.h>

#include "bridge_without_facade.hpp"
#include "kessa/app/controller/core_bridge.hpp"
#include "kessa/app/shell/config_watcher.hpp"
#include "main_loop_wait.hpp"
#include "stderr_capture.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using kessa::app::controller::CoreBridge;
using kessa::app::shell::ConfigWatcher;

bool runUntil(const std::function<bool()>& condition) {
    return testing_support::runMainLoopUntil(condition, std::chrono::seconds(10));
}

class ConfigWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        file = home() / "watched" / "config";
        fs::remove_all(file.parent_path());
        testing_support::write_file(file, "font-size = 12\n");
        watcher.emplace(file);
        bridge->configuration().signalChanged().connect([this](const auto&) { ++reports; });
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
        const auto& store = bridge->configuration().values();
        const auto found = store.find(key);
        return found == store.end() ? std::nullopt : std::optional(found->second);
    }

    const fs::path& home() const { return home_.path(); }

    testing_support::TempHome home_;
    std::shared_ptr<CoreBridge> bridge = testing_support::bridgeWithoutFacade();
    fs::path file;
    std::optional<ConfigWatcher> watcher;
    int reports = 0;
};

TEST_F(ConfigWatcherTest, OneAnnouncementPerChangeOnlyKnownKeysAndRemovedLinesKeepTheirKeys) {
    watcher->checkConfigFileChanged(*bridge);  // the file as it was when the watcher was made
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
    EXPECT_EQ(bridge->configuration().values().count("unknown-3"), 0u);
}

// What happens to the file after the application started is a change, from the first poll on:
// a file that appears (whatever its date) and a file saved before the first poll.
TEST_F(ConfigWatcherTest, AFileMadeOrSavedBeforeTheFirstPollIsRead) {
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"made after the start, dated before it",
         [&] {
             const auto old = fs::last_write_time(file) - std::chrono::hours(24);
             fs::remove(file);
             watcher.emplace(file);
             testing_support::write_file(file, "font-size = 21\n");
             fs::last_write_time(file, old);
         }},
        {"saved again before the first poll",
         [&] {
             watcher.emplace(file);
             rewrite("font-size = 21\n");
         }},
        {"removed and made again",
         [&] {
             watcher.emplace(file);
             fs::remove(file);
             watcher->checkConfigFileChanged(*bridge);
             testing_support::write_file(file, "font-size = 21\n");
             fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(24));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge->setConfigValue("font-size", "12");
        testing_support::write_file(file, "font-size = 12\n");
        c.change();
        checkAndWait();
        EXPECT_EQ(value("font-size"), "21");
    }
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
    EXPECT_EQ(bridge->configuration().values().count("x"), 0u);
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

}  // namespace
