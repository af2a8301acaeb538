#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "kessa/base/file.hpp"
#include "temp_home.hpp"

using namespace kessa::base;
namespace fs = std::filesystem;

TEST(AtomicFile, ReplacesWithPrivateFile) {
    testing_support::TempDir dir;
    auto target = dir.path() / "session.json";
    ASSERT_TRUE(write_file_atomic(target, "first").ok());
    ASSERT_TRUE(write_file_atomic(target, "second").ok());
    EXPECT_EQ(read_file(target).value(), "second");
    struct stat st{};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(temp_sibling(target)));
    EXPECT_EQ(temp_sibling(target).filename(), "session.json." + std::to_string(::getpid()) + ".tmp");
}

TEST(AtomicFile, StopBeforeRenameLeavesOldFile) {
    testing_support::TempDir dir;
    auto target = dir.path() / "history.json";
    ASSERT_TRUE(write_file_atomic(target, "old").ok());
    // The writer stops (say, the process dies) between the temporary write and the rename.
    auto temp = write_temp_sibling(target, "new");
    ASSERT_TRUE(temp.ok());
    EXPECT_EQ(read_file(target).value(), "old");
    EXPECT_EQ(read_file(*temp).value(), "new");
}

TEST(AtomicFile, FailedRenameKeepsTargetAndTemp) {
    testing_support::TempDir dir;
    auto target = dir.path() / "session.json";
    fs::create_directories(target / "inside");  // a non-empty folder cannot be replaced by a file
    auto r = write_file_atomic(target, "new");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(read_file(temp_sibling(target)).value(), "new");
}

TEST(AtomicFile, ErrorsAreReported) {
    testing_support::TempDir dir;
    EXPECT_FALSE(write_file_atomic(dir.path() / "missing-folder" / "x", "data").ok());
    auto r = read_file(dir.path() / "absent");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
}
