// Preparations carried out on a temporary folder, step after step.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kessa/sandbox/preparation.hpp"
#include "temp_home.hpp"

using namespace kessa;
namespace fs = std::filesystem;
using sandbox::Preparation;

// A link or a file on the way, or in a step's own place, fails the step: nothing is made through a
// link or in place of something else, and the steps before it stand.
TEST(Preparations, NothingIsMadeThroughALinkOrInPlaceOfSomethingElse) {
    const struct {
        const char* what;
        const char* in_the_way;  // "link" or "file", at a/x
        const char* step;        // relative to the temporary folder
        bool folder;
        const char* error;
    } cases[] = {
        {"a link on the way", "link", "a/x/made", false, "a/x is a link or not a folder"},
        {"a file on the way", "file", "a/x/made", true, "a/x is a link or not a folder"},
        {"a link in the place of a folder", "link", "a/x", true, "something else is in its place"},
        {"a file in the place of a folder", "file", "a/x", true, "something else is in its place"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::TempDir dir("/var/tmp");
        const fs::path t = fs::canonical(dir.path());
        fs::create_directories(t / "a/elsewhere");
        if (std::string(c.in_the_way) == "link") fs::create_directory_symlink(t / "a/elsewhere", t / "a/x");
        else testing_support::write_file(t / "a/x", "file\n");
        const auto done = sandbox::apply_preparations({{t / "a/first", true, 0700}, {t / c.step, c.folder, 0600}});
        ASSERT_FALSE(done.ok());
        EXPECT_NE(done.error().find(c.error), std::string::npos) << done.error();
        EXPECT_TRUE(fs::is_directory(t / "a/first"));
        EXPECT_TRUE(fs::is_empty(t / "a/elsewhere"));
    }
}

// Folders and empty files are made with their modes; what is there already of the right kind is
// left as it is.
TEST(Preparations, MakeWhatIsMissingAndLeaveWhatIsThere) {
    testing_support::TempDir dir("/var/tmp");
    const fs::path t = fs::canonical(dir.path());
    testing_support::write_file(t / "kept", "mine\n");
    const auto done = sandbox::apply_preparations(
        {{t / "deep/folder", true, 0755}, {t / "deep/file", false, 0640}, {t / "kept", false, 0600}});
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(fs::status(t / "deep/folder").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(fs::status(t / "deep/file").permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_TRUE(fs::is_regular_file(t / "deep/file"));
    EXPECT_EQ(fs::file_size(t / "deep/file"), 0u);
    EXPECT_EQ(testing_support::read_file(t / "kept"), "mine\n");
}
