// kessa-app-headless on a full disk: the session file and the audit log it cannot write are told
// once as notifications, naming the file and the reason, and once more when they are written
// again; the old session file stays whole; quitting says what was not saved. The disk is a small
// filesystem of the test's own over the application's folder, filled and freed by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "headless_fixture.hpp"
#include "small_filesystem.hpp"

namespace headless_test {
namespace {

using Json = kessa::base::json::Json;
using testing_support::SmallFilesystem;

constexpr const char* kSaved = R"({"activeWorkspaceId":"W1","workspaces":[{"id":"W1","title":"before","cwd":"/"}]})";

class HeadlessFullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        testing_support::write_file(folder() / "session.json", kSaved);
        const auto argv = disk_.wrap({KESSA_APP_HEADLESS, "--socket", socket(), "--tick-ms", "100"});
        app_.emplace(argv.front(), home_.path(), std::vector<std::string>(argv.begin() + 1, argv.end()),
                     std::vector<std::string>{}, log());
        ASSERT_FALSE(app_->socket().empty()) << readText(log());
    }

    fs::path folder() const { return home_.path() / ".config/kessa"; }
    fs::path log() const { return home_.path() / "app.log"; }
    std::string socket() const { return (home_.path() / "s.sock").string(); }
    ServeProcess& app() { return *app_; }
    // The application's folder as the test sees it, on the small filesystem.
    fs::path seen(const std::string& name) { return disk_.seen(app().pid(), folder() / name); }

    Ran client(const std::vector<std::string>& args) { return kessa(home_.path(), socket(), args); }
    // Switches the sandbox of W1 on or off: a change for the session and an event for the log.
    void toggle(bool on) { ASSERT_EQ(client({"sandbox", on ? "enable" : "disable", "--id", "W1"}).code, 0); }
    // The notifications as the client lists them, newest first.
    Json notifications() {
        const Ran listed = client({"notification", "list", "--limit", "1000"});
        const Json reply = Json::parse(listed.out, nullptr, false);
        return reply.is_object() ? reply.value("notifications", Json::array()) : Json::array();
    }
    std::size_t titled(const std::string& title) {
        const Json all = notifications();
        return static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [&](const Json& n) { return n.value("title", "") == title; }));
    }
    std::string bodyOf(const std::string& title) {
        for (const Json& n : notifications())
            if (n.value("title", "") == title) return n.value("body", "");
        return "";
    }

    testing_support::TempDir home_;
    SmallFilesystem disk_{folder(), 512};

private:
    std::optional<ServeProcess> app_;  // its standard error in log()
};

TEST_F(HeadlessFullDisk, IsToldOnceWhereAPersonLooksAndAgainWhenItIsWrittenAgain) {
    ASSERT_TRUE(disk_.fill(app().pid()));
    // Flushes of the audit log fail once their lines no longer fit the last block of its file.
    ASSERT_TRUE(waitFor([&] {
        toggle(true);
        toggle(false);
        return titled("Audit log not written") == 1 && titled("Session not saved") == 1;
    })) << notifications().dump(2) << readText(log());
    const std::string session = folder() / "session.json";
    EXPECT_EQ(bodyOf("Session not saved"), "Cannot write " + session +
                                               ": No space left on device. The file keeps the session as last "
                                               "saved; the save is tried again.");
    const std::string audit = bodyOf("Audit log not written");
    EXPECT_TRUE(audit.starts_with("Cannot write " + (folder() / "audit/audit-").string())) << audit;
    EXPECT_NE(audit.find(".jsonl: No space left on device. "), std::string::npos) << audit;
    EXPECT_EQ(readText(seen("session.json")), kSaved) << "the old file, whole";

    // The next save (every 8 s) fails again, and so do some eighty flushes: no more notifications.
    toggle(true);
    std::this_thread::sleep_for(std::chrono::seconds(9));
    EXPECT_EQ(titled("Session not saved"), 1u);
    EXPECT_EQ(titled("Audit log not written"), 1u);
    EXPECT_EQ(readText(seen("session.json")), kSaved);

    ASSERT_TRUE(disk_.free(app().pid()));
    ASSERT_TRUE(waitFor([&] { return titled("Session saved again") == 1 && titled("Audit log written again") == 1; }))
        << notifications().dump(2);
    EXPECT_EQ(bodyOf("Session saved again"), session + " is written again.");
    const Json saved = Json::parse(readText(seen("session.json")), nullptr, false);
    ASSERT_TRUE(saved.is_object()) << readText(seen("session.json"));
    EXPECT_TRUE(saved.at("workspaces").at(0).at("sandbox").at("enabled").get<bool>()) << "the change made meanwhile";
    EXPECT_EQ(app().stop(), 0);
}

TEST_F(HeadlessFullDisk, QuittingSaysWhatWasNotSaved) {
    ASSERT_TRUE(disk_.fill(app().pid()));
    toggle(true);
    EXPECT_EQ(app().stop(), 0);
    const std::string logged = readText(log());
    EXPECT_NE(logged.find("kessa: failed to save session: " + (folder() / "session.json").string() +
                          ": No space left on device. Not saved: the changes of this run; the session file, if "
                          "there is one, holds the session from before it\n"),
              std::string::npos)
        << logged;
}

}  // namespace
}  // namespace headless_test
