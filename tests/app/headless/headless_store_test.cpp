// kessa-app-headless keeping what it stores: one instance per home, session files it cannot read
// or copy kept aside instead of replaced, oversized ones refused, terminal text written back,
// and timer failures logged once with their recovery.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "headless_fixture.hpp"

namespace headless_test {
namespace {

using Json = kessa::base::json::Json;

fs::path kessaFolder(const fs::path& home) { return home / ".config/kessa"; }
fs::path sessionFile(const fs::path& home) { return kessaFolder(home) / "session.json"; }

// The app with its log lines going to `log`; `prefix` runs it (e.g. as another user).
ServeProcess startLogged(const fs::path& home, const fs::path& log, std::vector<std::string> prefix = {},
                         const std::vector<std::string>& args = {}) {
    prefix.insert(prefix.end(), {"/bin/sh", "-c", "log=$1; shift; exec \"$0\" \"$@\" 2>\"$log\"", KESSA_APP_HEADLESS,
                                 log.string()});
    prefix.insert(prefix.end(), args.begin(), args.end());
    const std::string program = prefix.front();
    return ServeProcess(program, home, {prefix.begin() + 1, prefix.end()});
}

std::vector<fs::path> setAside(const fs::path& home) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(kessaFolder(home)))
        if (entry.path().filename().string().starts_with("session.json.damaged-")) found.push_back(entry.path());
    return found;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// This test program's own mount namespace, so that what it mounts is seen by it and its children
// only and vanishes with it.
void ownMountNamespace() {
    static const std::string failure = []() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot make a mount namespace of its own (run as root or with CAP_SYS_ADMIN): ") +
                   std::strerror(errno);
        return "";
    }();
    ASSERT_EQ(failure, "");
}

void mountOrFail(const char* source, const fs::path& target, const char* type, unsigned long flags, const char* data) {
    ASSERT_EQ(::mount(source, target.c_str(), type, flags, data), 0)
        << "cannot mount " << type << " at " << target << ": " << std::strerror(errno);
}

TEST(HeadlessStore, ASecondInstanceOnOneHomeExitsNamingTheFirst) {
    testing_support::TempDir home;
    ServeProcess first(KESSA_APP_HEADLESS, home.path(), {"--socket", (home.path() / "one.sock").string()});
    ASSERT_FALSE(first.socket().empty());

    const Ran second = headless(home.path(), {"--socket", (home.path() / "two.sock").string()});
    EXPECT_EQ(second.code, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "kessa: another kessa is running (pid " + std::to_string(first.pid()) + ")\n");
    EXPECT_FALSE(fs::exists(home.path() / "two.sock"));

    const fs::path lock = kessaFolder(home.path()) / "run" / "kessa.lock";
    EXPECT_EQ(readText(lock), std::to_string(first.pid()) + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(lock.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    EXPECT_EQ(first.stop(), 0);
    ServeProcess third(KESSA_APP_HEADLESS, home.path(), {"--socket", (home.path() / "two.sock").string()});
    EXPECT_EQ(third.socket(), (home.path() / "two.sock").string()) << "the lock ends with its holder";
    EXPECT_EQ(third.stop(), 0);
}

// Root reads any file, so there the app runs without the two capabilities that let it; the
// file has no permission at all. (Running as another user would need the checkout reachable by
// that user, which a private build folder is not.)
TEST(HeadlessStore, ASessionFileThatCannotBeReadIsMovedAsideNotReplaced) {
    testing_support::TempDir home;
    const std::string bytes = R"({"workspaces":[{"id":"W1","title":"fifty","cwd":"/"}]})";
    fs::create_directories(kessaFolder(home.path()));
    testing_support::write_file(sessionFile(home.path()), bytes);
    std::vector<std::string> asUser;
    if (::geteuid() == 0)
        asUser = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search",
                  "--inh-caps=-dac_override,-dac_read_search"};
    ::chmod(sessionFile(home.path()).c_str(), 0);
    const fs::path log = home.path() / "app.log";
    {
        ServeProcess app = startLogged(home.path(), log, asUser);
        ASSERT_FALSE(app.socket().empty()) << readText(log);
        EXPECT_EQ(app.stop(), 0);
    }
    const auto aside = setAside(home.path());
    ASSERT_EQ(aside.size(), 1u) << readText(log);
    EXPECT_EQ(readText(aside[0]), bytes) << "the file itself, bytes intact";
    EXPECT_NE(readText(log).find("kessa: session file " + sessionFile(home.path()).string() +
                                 " is damaged; its bytes are kept in " + aside[0].string() + "\n"),
              std::string::npos)
        << readText(log);
    const Json saved = Json::parse(readText(sessionFile(home.path())));
    EXPECT_EQ(saved.at("workspaces").at(0).at("title"), "default") << "the run goes on and saves";
}

// A damaged file on a full disk: no room for a copy, but a rename needs none.
TEST(HeadlessStore, ADamagedSessionFileOnAFullDiskIsMovedAsideNotReplaced) {
    ownMountNamespace();
    testing_support::TempDir home;
    fs::create_directories(kessaFolder(home.path()));
    mountOrFail("tmpfs", kessaFolder(home.path()), "tmpfs", 0, "size=64k,mode=0700");
    const std::string bytes = "{\"workspaces\": [" + std::string(40'000, ' ') + "oops";
    testing_support::write_file(sessionFile(home.path()), bytes);
    const fs::path log = home.path() / "app.log";
    {
        ServeProcess app = startLogged(home.path(), log);
        ASSERT_FALSE(app.socket().empty()) << readText(log);
        EXPECT_EQ(app.stop(), 0);
    }
    const auto aside = setAside(home.path());
    ASSERT_EQ(aside.size(), 1u) << readText(log);
    EXPECT_EQ(readText(aside[0]), bytes);
    EXPECT_NE(readText(log).find(" is damaged; its bytes are kept in " + aside[0].string() + "\n"), std::string::npos)
        << readText(log);
    EXPECT_EQ(Json::parse(readText(sessionFile(home.path()))).at("workspaces").at(0).at("title"), "default");
    ::umount2(kessaFolder(home.path()).c_str(), MNT_DETACH);
}

TEST(HeadlessStore, AnOversizedSessionFileIsRefusedWithItsReasonAndKept) {
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string logged;
    };
    const std::vector<Row> rows{
        {"over 64 MiB (sparse, so it costs no disk)",
         [](const fs::path& file) {
             testing_support::write_file(file, "{");
             fs::resize_file(file, (std::uintmax_t{64} << 20) + 1);
         },
         ": larger than the 64 MiB a session file may hold"},
        {"a few MB of tiny values",
         [](const fs::path& file) {
             std::string text = "{\"workspaces\":[{\"id\":\"W\",\"title\":\"t\",\"cwd\":\"/\"}],\"x\":[";
             for (int i = 0; i < 600'000; ++i) text += "0,";
             text += "0]}";
             testing_support::write_file(file, text);
         },
         ": more than 500000 values, far more than a session holds"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing_support::TempDir home;
        fs::create_directories(kessaFolder(home.path()));
        row.make(sessionFile(home.path()));
        const std::uintmax_t size = fs::file_size(sessionFile(home.path()));
        const fs::path log = home.path() / "app.log";
        {
            ServeProcess app = startLogged(home.path(), log);
            ASSERT_FALSE(app.socket().empty()) << readText(log);
            EXPECT_EQ(app.stop(), 0);
        }
        EXPECT_NE(readText(log).find("kessa: session restore failed: " + sessionFile(home.path()).string() + row.logged),
                  std::string::npos)
            << readText(log);
        const auto aside = setAside(home.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(fs::file_size(aside[0]), size);
    }
}

// No terminal views without a window: the text restored for a panel is its text still.
TEST(HeadlessStore, RestoredTerminalTextIsWrittenBackAsItWas) {
    testing_support::TempDir home;
    fs::create_directories(kessaFolder(home.path()));
    testing_support::write_file(
        sessionFile(home.path()),
        R"({"workspaces":[{"id":"W1","title":"w","cwd":"/","splitTree":)"
        R"({"type":"leaf","panelId":"P1","panelType":"terminal","location":"/"},)"
        R"("panelCwds":{"P1":"/"},"panelScrollback":{"P1":"$ make\nok\n","GONE":"no such panel"}}]})");
    ServeProcess app(KESSA_APP_HEADLESS, home.path(), {});
    ASSERT_FALSE(app.socket().empty());
    EXPECT_EQ(app.stop(), 0);
    const Json saved = Json::parse(readText(sessionFile(home.path())));
    EXPECT_EQ(saved.at("workspaces").at(0).at("panelScrollback"), Json({{"P1", "$ make\nok\n"}}));
}

// The folder made read-only under the running app: one line for the whole streak of failed
// flushes, one when they succeed again, and the events held back meanwhile reach the file.
TEST(HeadlessStore, AFailingAuditFlushIsLoggedOnceThenItsRecovery) {
    ownMountNamespace();
    testing_support::TempDir home;
    const fs::path audit = auditDir(home.path());
    fs::create_directories(audit);
    ::chmod(audit.c_str(), 0700);
    mountOrFail(audit.c_str(), audit, "none", MS_BIND, nullptr);
    mountOrFail(nullptr, audit, "none", MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
    const fs::path log = home.path() / "app.log";
    ServeProcess app = startLogged(home.path(), log, {}, {"--tick-ms", "20"});
    ASSERT_FALSE(app.socket().empty()) << readText(log);

    ASSERT_TRUE(waitFor([&] { return readText(log).find("kessa: cannot write the audit log ") != std::string::npos; }))
        << readText(log);
    // Some fifteen more ticks, each failing again with the launch event still unwritten.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::umount2(audit.c_str(), 0), 0) << std::strerror(errno);
    ASSERT_TRUE(waitFor([&] { return readText(log).find("kessa: audit log written again: ") != std::string::npos; }))
        << readText(log);
    EXPECT_EQ(app.stop(), 0);

    const std::string logged = readText(log);
    EXPECT_EQ(count(logged, "kessa: cannot write the audit log "), 1u) << logged;
    EXPECT_NE(logged.find("Read-only file system"), std::string::npos) << "with its reason: " << logged;
    EXPECT_EQ(count(logged, "kessa: audit log written again: "), 1u) << logged;
    EXPECT_EQ(eventTypes(auditLines(home.path())).front(), "AppLaunched") << "held back, then written";
}

}  // namespace
}  // namespace headless_test
