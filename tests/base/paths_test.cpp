#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kessa/base/paths.hpp"
#include "temp_home.hpp"

using namespace kessa::base;
namespace fs = std::filesystem;

TEST(Paths, HomeAndXdgFolders) {
    testing_support::TempHome home;
    EXPECT_EQ(paths::home_dir(), home.path());
    EXPECT_EQ(paths::app_support_dir(), home.path() / ".config");
    EXPECT_EQ(paths::caches_dir(), home.path() / ".cache");
    EXPECT_EQ(paths::default_socket_path(), home.path() / ".config/kessa/run/kessa.sock");
    home.set("XDG_CONFIG_HOME", "/srv/cfg");
    home.set("XDG_CACHE_HOME", "/srv/cache");
    EXPECT_EQ(paths::default_socket_path(), "/srv/cfg/kessa/run/kessa.sock");
    EXPECT_EQ(paths::caches_dir(), "/srv/cache");
    home.set("XDG_CONFIG_HOME", "");
    EXPECT_EQ(paths::app_support_dir(), home.path() / ".config");
    home.set("TMPDIR", "/var/tmp");
    EXPECT_EQ(paths::temp_dir(), "/var/tmp");
    home.unset("TMPDIR");
    EXPECT_EQ(paths::temp_dir(), "/tmp");
}

TEST(Paths, EmptyHomeFallsBackToUserDatabase) {
    testing_support::TempHome home;
    home.set("HOME", "");
    struct passwd* pw = ::getpwuid(::getuid());
    if (!pw || !pw->pw_dir || !*pw->pw_dir) GTEST_SKIP() << "this user has no home folder in the user database";
    EXPECT_EQ(paths::home_dir(), fs::path(pw->pw_dir));
    home.unset("HOME");
    EXPECT_EQ(paths::home_dir(), fs::path(pw->pw_dir));
}

// A user id with no database entry whose fallback folder nobody has made: one per test process
// (two runs at once take different ones), past any left behind by an earlier run or another user.
uid_t userWithoutHome() {
    for (uid_t uid = 3'000'000 + static_cast<uid_t>(::getpid());; uid += 4'194'304)
        if (!::getpwuid(uid) && !fs::exists(fs::symlink_status("/tmp/kessa-" + std::to_string(uid)))) return uid;
}

TEST(Paths, NoHomeAtAllUsesPrivateTmpFolder) {
    // Only a user without a database entry has no home at all; emulate one in a child process.
    const uid_t uid = userWithoutHome();
    const fs::path expected = "/tmp/kessa-" + std::to_string(uid);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::unsetenv("HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        if (::setuid(uid) != 0 && ::getuid() != uid) ::_exit(10);  // not root: nothing to check
        if (paths::home_dir().has_value()) ::_exit(11);
        if (paths::app_support_dir() != expected / ".config") ::_exit(12);
        struct stat st{};
        if (::lstat(expected.c_str(), &st) != 0 || (st.st_mode & 0777) != 0700 || st.st_uid != uid) ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::error_code ec;
    fs::remove_all(expected, ec);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 10) GTEST_SKIP() << "needs root to become a user without a home";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Paths, TildePathShortensOnlyTheWholeHomeFolder) {
    testing_support::TempHome home;
    home.set("HOME", "/home/al/");
    const struct {
        const char *path, *shown;
    } cases[] = {
        {"/home/al", "~"},
        {"/home/al/", "~/"},
        {"/home/al/src/kessa", "~/src/kessa"},
        {"/home/alice/src", "/home/alice/src"},  // another user's folder, though it starts alike
        {"/srv/home/al", "/srv/home/al"},
        {"relative/path", "relative/path"},
    };
    for (const auto& c : cases) EXPECT_EQ(paths::tilde_path(c.path), c.shown) << c.path;
    home.set("HOME", "/");
    EXPECT_EQ(paths::tilde_path("/etc"), "/etc") << "a home of / shortens nothing";
}

TEST(Paths, TildePathShortensAHomeReachedThroughALink) {
    testing_support::TempHome home;
    const fs::path real = fs::canonical(home.path()), link = real.string() + "-link";
    fs::create_directory_symlink(real, link);
    home.set("HOME", link.string());
    // A pane's folder comes from the kernel, which names the real path.
    EXPECT_EQ(paths::tilde_path(real / "proj"), "~/proj");
    EXPECT_EQ(paths::tilde_path(link / "proj"), "~/proj");
    EXPECT_EQ(paths::tilde_path(real.string() + "x/proj"), real.string() + "x/proj");
    fs::remove(link);
}
