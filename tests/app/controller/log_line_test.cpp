// Which of the application's log lines a run writes: debug and info only when asked for
// (G_MESSAGES_DEBUG naming "kessa" or "all", or --verbose), messages and warnings always, as
// GLib's own messages; and the libraries' records at their level.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kessa/app/controller/log_line.hpp"
#include "kessa/app/controller/log_sink.hpp"
#include "kessa/base/log.hpp"
#include "stderr_capture.hpp"

namespace {

using namespace kessa::app::controller;

// Both switches tested here belong to the whole process: the environment variable and the verbose
// flag. Each test therefore starts by saving the variable, and TearDown puts it back and turns
// verbose off.
class LogLines : public ::testing::Test {
protected:
    void SetUp() override {
        const char* set = std::getenv("G_MESSAGES_DEBUG");
        // Copied into a string, because the pointer from getenv may stop being valid once a test
        // calls setenv.
        saved_ = set ? std::optional<std::string>(set) : std::nullopt;
    }
    void TearDown() override {
        setVerboseLogging(false);
        // Unset and empty are kept apart: a variable that was missing is removed again, not left
        // as an empty string.
        saved_ ? ::setenv("G_MESSAGES_DEBUG", saved_->c_str(), 1) : ::unsetenv("G_MESSAGES_DEBUG");
    }
    std::optional<std::string> saved_;
};

TEST_F(LogLines, DebugAndInfoOnlyWhenAskedFor) {
    struct Case {
        const char* messagesDebug;  // none: unset
        bool verbose;
        bool detailShown;
    };
    const Case cases[] = {
        {nullptr, false, false}, {"", false, false},       {"Gtk", false, false},   {"kessa", false, true},
        {"all", false, true},    {"Gtk kessa", false, true}, {"Gtk,kessa", false, true}, {nullptr, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.messagesDebug ? c.messagesDebug : "(unset)") + (c.verbose ? ", --verbose" : ""));
        c.messagesDebug ? ::setenv("G_MESSAGES_DEBUG", c.messagesDebug, 1) : ::unsetenv("G_MESSAGES_DEBUG");
        setVerboseLogging(c.verbose);
        const std::string err = testing_support::stderrOf([] {
            logDebug("a debug line");
            logInfo("an info line");
            logMessage("a message");
            logWarning("a warning");
        });
        // The whole capture is compared, so a stray line, a changed order or a missing prefix
        // fails too.
        EXPECT_EQ(err, std::string(c.detailShown ? "kessa: a debug line\nkessa: an info line\n" : "") +
                           "kessa: a message\nkessa: a warning\n");
        EXPECT_EQ(logLevelShown(LogLevel::info), c.detailShown);
        EXPECT_TRUE(logLevelShown(LogLevel::warning));
    }
}

TEST_F(LogLines, LibraryRecordsKeepTheirLevel) {
    ::unsetenv("G_MESSAGES_DEBUG");
    // From here the libraries' records reach stderr in the form of the application's own lines.
    // The line break inside the warning below comes out as a space, so one record stays one line.
    installLogLineSink();
    const auto logger = kessa::base::log::get("kessa_test::log_lines");
    const auto records = [&] {
        return testing_support::stderrOf([&] {
            logger->info("an info record");
            logger->warn("a warning record,\nover two lines");
            logger->error("an error record");
        });
    };
    EXPECT_EQ(records(), "kessa: a warning record, over two lines\nkessa: an error record\n");
    // Takes effect on the sink and logger already in place; only the info record is added.
    setVerboseLogging(true);
    EXPECT_EQ(records(), "kessa: an info record\nkessa: a warning record, over two lines\nkessa: an error record\n");
}

}  // namespace
