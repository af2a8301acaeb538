// The single-instance lock on real files: one holder at a time, the holder's pid in the file,
// a private file in a private folder, and a planted link refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "kessa/app/controller/instance_lock.hpp"
#include "kessa/base/file.hpp"
#include "temp_home.hpp"

namespace {

using kessa::app::controller::InstanceLock;
namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(InstanceLock, OneHolderAtATimeNamedInAPrivateFile) {
    testing_support::TempHome home;
    const fs::path path = InstanceLock::defaultPath();
    EXPECT_EQ(path, home.path() / ".config/kessa/run/kessa.lock");

    InstanceLock first;
    ASSERT_EQ(first.acquire(), InstanceLock::Outcome::acquired);
    EXPECT_EQ(kessa::base::read_file(path).value(), std::to_string(::getpid()) + "\n");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(path.parent_path()), 0700u);

    // Another open of the file is another lock owner, as another process would be.
    InstanceLock second;
    EXPECT_EQ(second.acquire(), InstanceLock::Outcome::heldByOther);
    EXPECT_EQ(second.holder(), ::getpid());
    EXPECT_FALSE(second.held());
    second.release();  // not held: leaves the holder's file alone
    EXPECT_TRUE(fs::exists(path));

    first.release();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(second.acquire(), InstanceLock::Outcome::acquired);
}

TEST(InstanceLock, AFileLeftBehindIsTakenOverAndAPlantedLinkIsRefused) {
    testing_support::TempHome home;
    const fs::path path = InstanceLock::defaultPath();
    {
        InstanceLock setup;
        ASSERT_EQ(setup.acquire(), InstanceLock::Outcome::acquired);
    }
    // A crashed holder leaves its file with a stale pid: nothing holds the lock on it.
    testing_support::write_file(path, "999999\n");
    {
        InstanceLock lock;
        EXPECT_EQ(lock.acquire(), InstanceLock::Outcome::acquired);
        EXPECT_EQ(kessa::base::read_file(path).value(), std::to_string(::getpid()) + "\n");
    }

    const fs::path target = home.path() / "elsewhere";
    testing_support::write_file(target, "keep");
    fs::create_symlink(target, path);
    InstanceLock lock;
    EXPECT_EQ(lock.acquire(), InstanceLock::Outcome::unavailable);
    EXPECT_EQ(kessa::base::read_file(target).value(), "keep");
}

}  // namespace
